// Runs a check once per SIMD instruction set that the analysis is built for and this machine
// runs, so that every copy the run-time dispatch may choose is tested; then restores the choice.
#pragma once

#include <gtest/gtest.h>
#include <hwy/targets.h>

namespace harkwell_test {

template <class Check>
void ForEachSimdTarget(Check check) {
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    check();
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace harkwell_test
