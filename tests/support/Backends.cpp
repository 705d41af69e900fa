/*
 * Keeps a table of which databases each test applies to, and uses it both to print a list for
 * CTest and to narrow GoogleTest's filter for the current run. Entries come in through declare()
 * while static variables are initialised; the readers walk GoogleTest's own list of tests and look
 * each one up. Both readers therefore belong after InitGoogleTest, which instantiates the
 * parameterised tests, and the filter must be set before RUN_ALL_TESTS.
 */
#include "Backends.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace testbackends {
namespace {

// Built on first use, so a declare() run by another source file's static initialiser finds the map
// constructed whatever the order.
std::map<std::pair<std::string, std::string>, Backends>& registry()
{
    static std::map<std::pair<std::string, std::string>, Backends> r;
    return r;
}

// TEST_P names carry an instantiation prefix and a parameter suffix ("Rows/Suite.Name/3").
std::string bare(const char* name, bool suite)
{
    std::string s(name);
    const auto slash = suite ? s.rfind('/') : s.find('/');
    if (slash == std::string::npos) return s;
    return suite ? s.substr(slash + 1) : s.substr(0, slash);
}

int backendsOf(const ::testing::TestInfo& t)
{
    const auto it = registry().find({bare(t.test_suite_name(), true), bare(t.name(), false)});
    // An undeclared test gets 1 | 2 = 3, both databases.
    return it == registry().end() ? (SqliteOnly | PostgresOnly) : it->second;
}

template <class F>
void forEachTest(F&& f)
{
    const auto* unit = ::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit->total_test_suite_count(); ++i) {
        const auto* suite = unit->GetTestSuite(i);
        for (int j = 0; j < suite->total_test_count(); ++j) f(*suite->GetTestInfo(j));
    }
}

}  // namespace

bool declare(const char* suite, const char* test, Backends backends)
{
    registry()[{suite, test}] = backends;
    return true;
}

// For CTest's registration: every test of the binary with the databases it runs on.
void listTests()
{
    forEachTest([](const ::testing::TestInfo& t) {
        const int b = backendsOf(t);
        std::printf("%s.%s %s\n", t.test_suite_name(), t.name(),
                    b & NoDatabase ? "none" : b == SqliteOnly ? "sqlite" : b == PostgresOnly ? "postgresql" : "sqlite,postgresql");
    });
}

// Leaves out of this run the tests that do not apply to its database.
void filterForThisRun()
{
    const char* db = std::getenv("VELMORA_TEST_DB");
    const bool pg = db && strcasecmp(db, "postgresql") == 0;
    std::string excluded;
    forEachTest([&](const ::testing::TestInfo& t) {
        const int b = backendsOf(t);
        // A NoDatabase test counts as part of the SQLite run only, which is how it runs once.
        const bool applies = pg ? (b & PostgresOnly) != 0 : (b & (SqliteOnly | NoDatabase)) != 0;
        if (!applies) excluded += std::string(excluded.empty() ? "" : ":") + t.test_suite_name() + "." + t.name();
    });
    if (excluded.empty()) return;
    std::string filter = GTEST_FLAG_GET(filter);
    // In a GoogleTest filter all patterns after the first '-' exclude: "*" becomes "*-A.b:C.d",
    // and "*-X.y" becomes "*-X.y:A.b".
    filter += filter.find('-') == std::string::npos ? "-" : ":";
    GTEST_FLAG_SET(filter, filter + excluded);
}

}  // namespace testbackends
