// An allocation that fails although the arrays were counted ends the run with the line of the memory
// check (the bytes needed and available), not with a bare error name.

#include "core/memory_budget.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace vemo {
namespace {


TEST(MemoryBudget, AFailedAllocationIsReportedWithItsSize) {
    if (testing::kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer ends the process at an allocation it cannot make";
    // 2^62 bytes: more than any x86-64 address space, so the request fails at once.
    const std::size_t huge = std::size_t{1} << 62;
    testing::StderrCapture capture;
    bool failed = false;
    try {
        void* volatile p = ::operator new(huge);
        ::operator delete(p);
    } catch (const std::bad_alloc&) {
        failed = true;
        log_failed_allocation(false);
    }
    // The size is reported once: a later failure that operator new did not see, and a length error, say
    // only what the request was more than.
    log_failed_allocation(false);
    log_failed_allocation(true);
    const std::string err = capture.text();
    EXPECT_TRUE(failed);
    const std::regex expected(
        "error: NOT ENOUGH MEMORY FOR AN ALLOCATION: 4611686018427387904 BYTES NEEDED, [0-9]+ AVAILABLE\n"
        "error: NOT ENOUGH MEMORY FOR AN ALLOCATION: MORE THAN ([0-9]+) BYTES NEEDED, ([0-9]+) AVAILABLE\n"
        "error: NOT ENOUGH MEMORY FOR AN ALLOCATION: MORE THAN 9223372036854775807 BYTES NEEDED, [0-9]+ AVAILABLE\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(err, m, expected)) << err;
    EXPECT_EQ(m[1].str(), m[2].str());
}

}  // namespace
}  // namespace vemo
