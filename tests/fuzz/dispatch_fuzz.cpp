// libFuzzer target over everything a chassis can send once its frames are reassembled: the
// dispatchers of several chassis, the registry's status and reply handling and the aggregator,
// interleaved as the input says, with the application's commands and link drops in between.
#include <google/protobuf/stubs/logging.h>
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dispatch_fuzz_exercise.h"

// The links of these runs never start, yet each builds a TLS context when it is made, and the
// links of a run that sent commands are made again: here every client link shares one context,
// reference-counted like any other, instead of building its own (the largest cost of a run).
extern "C" SSL_CTX* SSL_CTX_new(const SSL_METHOD* method) {
    static SSL_CTX* const shared = SSL_CTX_new_ex(nullptr, nullptr, TLS_client_method());
    if (method != TLS_client_method() || shared == nullptr) {
        return SSL_CTX_new_ex(nullptr, nullptr, method);
    }
    SSL_CTX_up_ref(shared);
    return shared;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every undecodable message would be reported; the runs see thousands a second.
    google::protobuf::SetLogHandler(nullptr);
    dispatch_fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto outcome = dispatch_fuzz::exercise(data, size);
    if (!outcome.failure.empty()) {
        std::fprintf(stderr, "dispatch_fuzz: %s\n", outcome.failure.c_str());
        std::abort();
    }
    return 0;
}
