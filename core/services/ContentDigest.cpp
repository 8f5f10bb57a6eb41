// SHA-256 through the system's crypto library, which uses the processor's
// SHA instructions where it has them.
#include "core/services/ContentDigest.h"

#include <openssl/evp.h>

#include <new>

TContentDigest ContentDigest(const void* data, std::int64_t length)
{
    TContentDigest digest{};
    unsigned int size = 0;
    if (EVP_Digest(data, static_cast<std::size_t>(length), digest.data(), &size, EVP_sha256(), nullptr) != 1
        || size != digest.size())
        throw std::bad_alloc();  // the library fails only when it cannot allocate
    return digest;
}
