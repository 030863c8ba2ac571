#include <cpuid.h>

#include "platform/processor.h"

namespace quillmar::platform {

namespace {

// One answer of the processor's identification: eax, ebx, ecx, edx.
struct CpuLeaf {
  unsigned reg[4] = {};
};

CpuLeaf cpu_leaf(unsigned leaf) {
  CpuLeaf out;
  __cpuid_count(leaf, 0, out.reg[0], out.reg[1], out.reg[2], out.reg[3]);
  return out;
}

// Which register sets the system saves on a thread switch; asked only where the processor
// says the system can tell.
unsigned long long saved_register_sets() {
  unsigned low = 0;
  unsigned high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<unsigned long long>(high) << 32) | low;
}

}  // namespace

// Asked of the processor with the three questions AVX2 takes: the compiler's own check asks a
// dozen as every run starts, and in a virtual machine each question is a trip to the host.
ProcessorFeatures processor_features() {
  ProcessorFeatures features;
  if (cpu_leaf(0).reg[0] < 7) return features;
  const unsigned basic = cpu_leaf(1).reg[2];
  const bool system_saves_vectors = (basic & (1u << 27)) != 0 &&  // xgetbv may be asked
                                    (basic & (1u << 28)) != 0 &&  // AVX
                                    (saved_register_sets() & 0x6) == 0x6;
  features.avx2 = system_saves_vectors && (cpu_leaf(7).reg[1] & (1u << 5)) != 0;
  return features;
}

}  // namespace quillmar::platform
