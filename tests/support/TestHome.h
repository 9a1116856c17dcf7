#pragma once
// Every test program runs with a home of its own (TestHome.cpp): this variable names the folder
// that holds it, in the test process and in every process it starts.

namespace testsupport {

inline constexpr const char* kTestHomeVariable = "NORVO_TEST_HOME";

}  // namespace testsupport
