// libFuzzer target over the frame reassembly of a chassis link: the input is cut into chunks
// of arbitrary sizes, fed one after the other, and every frame handed out is compared with a
// plain reading of the stream.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "frame_fuzz_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string failure = frame_fuzz::exerciseFrameAssembler(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "frame_fuzz: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
