#pragma once

// What the processor offers beyond the base instruction set of its kind, as far as the program
// uses it. Each kind of processor has its own source beside this header.
namespace quillmar::platform {

struct ProcessorFeatures {
  bool avx2 = false;  // x86-64: AVX2 runs, and the system saves its registers on a switch
};

// Asks the processor once per call; callers keep the answer.
[[nodiscard]] ProcessorFeatures processor_features();

}  // namespace quillmar::platform
