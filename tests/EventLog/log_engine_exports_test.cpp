// The updater's executable exports exactly the log engine's 38 public functions by name, as functions
// defined in it, and no other symbol of ours.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::set<std::string> kPublicFunctions = {
    // configuration
    "create_log_producer_config",
    "destroy_log_producer_config",
    "log_producer_config_add_tag",
    "log_producer_config_get_security",
    "log_producer_config_is_valid",
    "log_producer_config_reset_security_token",
    "log_producer_config_set_endpoint",
    "log_producer_config_set_project",
    "log_producer_config_set_logstore",
    "log_producer_config_set_access_id",
    "log_producer_config_set_access_key",
    "log_producer_config_set_topic",
    "log_producer_config_set_source",
    "log_producer_config_set_net_interface",
    "log_producer_config_set_packet_log_bytes",
    "log_producer_config_set_packet_log_count",
    "log_producer_config_set_packet_timeout",
    "log_producer_config_set_max_buffer_limit",
    "log_producer_config_set_send_thread_count",
    "log_producer_config_set_log_queue_size",
    "log_producer_config_set_connect_timeout_sec",
    "log_producer_config_set_send_timeout_sec",
    "log_producer_config_set_destroy_flusher_wait_sec",
    "log_producer_config_set_destroy_sender_wait_sec",
    "log_producer_config_set_compress_type",
    "log_producer_config_set_ntp_time_offset",
    // producer, client and environment
    "create_log_producer",
    "destroy_log_producer",
    "get_log_producer_client",
    "log_producer_client_add_log",
    "log_producer_client_add_log_with_len",
    "log_producer_client_add_log_with_len_time",
    "log_producer_client_add_raw_log_buffer",
    "log_producer_client_network_recover",
    "log_producer_env_init",
    "log_producer_env_destroy",
    // result test and time source
    "is_log_producer_result_ok",
    "log_set_get_time_function",
};

// Symbols every dynamically linked executable defines, whoever wrote it: the linker's section
// markers and the C runtime's start-up data.
bool toolchain_symbol(const std::string& name)
{
    static const std::set<std::string> names = {"__bss_start",    "_edata",       "_end",       "_init",       "_fini",
                                                "_IO_stdin_used", "__data_start", "data_start", "__dso_handle"};
    return names.count(name) > 0;
}

// Instantiations of the standard library's templates (and the statics inside them), which the linker
// exports from an executable when a shared library it links uses the same ones (one definition for the
// process).
bool standard_library_symbol(const std::string& name)
{
    for (const char* prefix : {"_ZNSt", "_ZNKSt", "_ZSt", "_ZTISt", "_ZTSSt", "_ZTVSt", "_ZGVZNSt", "_ZZNSt"})
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

struct dynamic_symbol {
    std::string type;
    std::string name;
};

TEST(LogEngineExportsTest, TheUpdaterExportsExactlyTheEnginesPublicFunctions)
{
    const char* path = std::getenv("QX_UPDATER_EXECUTABLE");
    ASSERT_NE(path, nullptr) << "QX_UPDATER_EXECUTABLE is not set";
    const std::string command = std::string("nm -D --defined-only '") + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << output;

    std::set<std::string> exported;
    std::set<std::string> others;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        dynamic_symbol s;
        std::string address;
        fields >> address >> s.type >> s.name;
        ASSERT_FALSE(s.name.empty()) << line;
        // "name@VERSION": a library's symbol copied into the executable, not ours.
        if (s.name.find('@') != std::string::npos || toolchain_symbol(s.name) || standard_library_symbol(s.name))
            continue;
        if (kPublicFunctions.count(s.name)) {
            EXPECT_EQ(s.type, "T") << s.name << " is exported but not as a function of the executable";
            exported.insert(s.name);
        } else {
            others.insert(s.name);
        }
    }
    ASSERT_EQ(kPublicFunctions.size(), 38u);
    for (const auto& name : kPublicFunctions)
        EXPECT_TRUE(exported.count(name)) << name << " is not exported";
    for (const auto& name : others)
        ADD_FAILURE() << name << " is exported but is not one of the engine's public functions";
}

}  // namespace
