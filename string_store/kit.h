// A store with everything under it, wired in one place: the path lookup,
// the files and the random source over one host. Programs, tools and the
// C interface build this rather than the parts by hand.
#pragma once

#include <cstdint>

#include "platform/binary_file.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/random.h"
#include "string_store/string_store.h"

namespace string_store {

struct store_kit {
    // The random source starts from its fixed state: runs repeat.
    explicit store_kit(platform::host& host) : os(host) {}
    // A random source seeded with seed.
    store_kit(platform::host& host, std::uint32_t seed) : os(host), random(seed) {}
    store_kit(const store_kit&) = delete;
    store_kit& operator=(const store_kit&) = delete;

    platform::host& os;
    platform::path_lookup paths{os};
    platform::binary_files files{paths};
    platform::random_source random;
    string_store::store store{files, random};
};

}  // namespace string_store
