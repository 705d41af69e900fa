#pragma once
// Which databases a test runs on. A test binary that makes test databases (TestDb) has each
// of its tests registered with CTest once per database it applies to: plainly for SQLite and
// as "pg.<test>" for PostgreSQL. Every test applies to both unless it says otherwise where it
// is written:
//
//     TEST_ON(SqliteOnly, Fault, DatabaseLockedByAnotherProcess) { ... }
//     TEST_F_ON(PostgresOnly, Limits, StalledBackend) { ... }
//     TEST_ON(NoDatabase, ModuleExports, OnlyTheTwelveEntriesAreVisible) { ... }
//
// NoDatabase tests touch no database and run once. A binary run by hand with
// VELMORA_TEST_DB=postgresql leaves out what does not apply to PostgreSQL, and the other way
// round, so a test never has to skip itself for the database it is on.
#include <gtest/gtest.h>

namespace testbackends {

enum Backends { SqliteOnly = 1, PostgresOnly = 2, NoDatabase = 4 };

// Records the backends of one test (suite and test name as written in TEST/TEST_F/TEST_P).
bool declare(const char* suite, const char* test, Backends backends);

}  // namespace testbackends

#define VELMORA_TEST_BACKENDS_(backends, suite, name) \
    [[maybe_unused]] static const bool velmora_backends_##suite##_##name##_ = \
        ::testbackends::declare(#suite, #name, ::testbackends::backends)
#define TEST_ON(backends, suite, name) \
    VELMORA_TEST_BACKENDS_(backends, suite, name); \
    TEST(suite, name)
#define TEST_F_ON(backends, fixture, name) \
    VELMORA_TEST_BACKENDS_(backends, fixture, name); \
    TEST_F(fixture, name)
#define TEST_P_ON(backends, fixture, name) \
    VELMORA_TEST_BACKENDS_(backends, fixture, name); \
    TEST_P(fixture, name)
