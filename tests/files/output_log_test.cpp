#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "files/output_log.h"
#include "support.h"

namespace {

// Known digests, and a file longer than one read of sha256_of, which must hash as its bytes do.
TEST(OutputLog, Sha256GivesTheKnownDigests) {
    struct Case {
        std::string bytes;
        const char* digest;
    } const cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        EXPECT_EQ(sha256_bytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.digest);
        test::write_file("F.BIN", c.bytes);
        int fd = ::open("F.BIN", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(sha256_of(fd), c.digest);
        ::close(fd);
    }
}

}  // namespace
