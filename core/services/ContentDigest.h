// The digest that tells content blocks apart where the two checksums of a
// block (SuperFastHash and CRC-32C) cannot: two blocks with the same digest
// hold the same bytes, since no one can make two different blocks that share
// it. The "100% Identical Files" method groups files only by it.
#pragma once

#include <array>
#include <cstdint>

// SHA-256 of a block.
using TContentDigest = std::array<std::uint8_t, 32>;

TContentDigest ContentDigest(const void* data, std::int64_t length);
