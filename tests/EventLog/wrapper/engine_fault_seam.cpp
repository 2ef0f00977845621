/*
 * Routes three engine calls through wrappers that each forward to the real function, unless the
 * fault variable names that wrapper's fault. The __real_ declarations are the engine's own
 * functions, which the linker's --wrap binds them to.
 */
#include "engine_fault_seam.h"

#include "log_producer_client.h"

#include <cstdlib>
#include <cstring>

namespace {

// True only for an exact match; an unset variable means no fault.
bool fault(const char* name)
{
    const char* value = std::getenv(QX_TEST_ENGINE_FAULT_VARIABLE);
    return value && std::strcmp(value, name) == 0;
}

}  // namespace

extern "C" {

log_producer_result __real_log_producer_env_init(void);
log_producer* __real_create_log_producer(log_producer_config* config, on_log_producer_send_done_function callback,
                                         void* user_param);
log_producer_client* __real_get_log_producer_client(log_producer* producer);

log_producer_result __wrap_log_producer_env_init(void)
{
    // The real initialisation always runs first, so a reported failure still leaves the engine
    // initialised.
    const log_producer_result result = __real_log_producer_env_init();
    return fault("env-init") ? LOG_PRODUCER_ERR_INVALID : result;
}

log_producer* __wrap_create_log_producer(log_producer_config* config, on_log_producer_send_done_function callback,
                                         void* user_param)
{
    // Returns before the engine sees the configuration, so the caller keeps it.
    if (fault("refuse-configuration"))
        return nullptr;
    return __real_create_log_producer(config, callback, user_param);
}

log_producer_client* __wrap_get_log_producer_client(log_producer* producer)
{
    // The producer stays live and still needs destroying.
    if (fault("no-client"))
        return nullptr;
    return __real_get_log_producer_client(producer);
}

}  // extern "C"
