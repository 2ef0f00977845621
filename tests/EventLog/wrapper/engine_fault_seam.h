// A link-time seam for the failures of the engine that a test cannot provoke through the engine
// itself: a program or test linked with qx_engine_fault_seam has its calls of log_producer_env_init,
// create_log_producer and get_log_producer_client routed through the seam (the linker's --wrap), which
// passes them on to the engine unless QX_TEST_ENGINE_FAULT names a fault:
//
//     env-init               log_producer_env_init initialises the engine but reports failure (1)
//     refuse-configuration   create_log_producer refuses the configuration: null, the configuration
//                            stays with the caller
//     no-client              get_log_producer_client returns null for a live producer
//
// The updater itself is never linked with it.
#pragma once

#define QX_TEST_ENGINE_FAULT_VARIABLE "QX_TEST_ENGINE_FAULT"
