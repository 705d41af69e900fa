# The shared libraries a process sees: one copy of platform, engine and suite per process.
add_library(velmora-suite SHARED)
target_link_libraries(velmora-suite PUBLIC velmora_platform_base velmora_platform velmora_engine velmora_suite_core)
