// The hashes of the output log, and a listing that makes nothing anywhere.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "files/output_log.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// A listing run of the real program with TMPDIR set, its standard input and standard error
// on pipes.
class Listing {
public:
    Listing(const fs::path& tmp, const std::vector<std::string>& args) {
        int in[2], err[2];
        if (::pipe(in) != 0 || ::pipe(err) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(err[1], 2);
            ::close(in[0]);
            ::close(in[1]);
            ::close(err[0]);
            ::close(err[1]);
            ::setenv("TMPDIR", tmp.c_str(), 1);
            std::vector<std::string> storage = {FLOX_BINARY};
            storage.insert(storage.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& s : storage) argv.push_back(s.data());
            argv.push_back(nullptr);
            ::execv(FLOX_BINARY, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(err[1]);
        input_ = in[1];
        errors_ = err[0];
    }
    ~Listing() {
        if (input_ >= 0) ::close(input_);
        if (errors_ >= 0) ::close(errors_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    // Reads standard error until text has come (true) or the program has ended (false).
    bool wait_for(const std::string& text) {
        char buffer[512];
        while (seen_.find(text) == std::string::npos) {
            ssize_t n = ::read(errors_, buffer, sizeof buffer);
            if (n <= 0) return false;
            seen_.append(buffer, static_cast<size_t>(n));
        }
        seen_.erase(0, seen_.find(text) + text.size());
        return true;
    }
    void answer(const std::string& line) { ASSERT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size())); }
    void kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // The exit code once the program has ended.
    int end() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1, errors_ = -1;
    std::string seen_;
};

std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

const char PROMPT[] = "Fichier d'origine";

class ListingFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::have_tool("tar")) GTEST_SKIP() << "tar not installed";
        // A tar archive over two disks: the listing asks for the second at the prompt.
        fs::create_directories("m");
        fs::create_directories("in");
        fs::create_directories("tmp");
        test::write_file("m/first.bin", test::pattern_bytes(300000, 5));
        test::write_file("m/across.bin", test::pattern_bytes(600000, 6));
        ASSERT_EQ(test::shell("cd m && tar --format=ustar -cf ../all.tar first.bin across.bin"), 0);
        std::string archive = test::read_file("all.tar");
        archive.resize(2 * 1440 * 512, '\0');
        test::write_file("in/T1.IMG", archive.substr(0, 1440 * 512));
        test::write_file("in/T2.IMG", archive.substr(1440 * 512));
        test::write_file("in/ZERO.IMG", std::string(1440 * 512, '\0'));
    }
    test::TempDir dir;
    fs::path tmp = dir.path() / "tmp";
};

// A listing makes nothing anywhere: not in $TMPDIR, not where it runs, not beside its
// images; neither while it waits at a prompt, nor when it is killed there, nor at its end.
// What a killed listing of an earlier release left (a private folder nobody holds) is
// swept by the next; someone else's file of a like name stays.
TEST_F(ListingFolder, AListingMakesNothingAndSweepsWhatEarlierOnesLeft) {
    test::write_file(tmp / "flox-list-notour", "someone's file");
    fs::create_directories(tmp / "flox-list-a1B2c3");
    test::write_file(tmp / "flox-list-a1B2c3" / "T1.IMG", "stranded");
    const std::set<std::string> here = entries("."), images = entries("in");
    {
        Listing first(tmp, {"--format=318", "--list-files", "in/T1.IMG"});
        ASSERT_TRUE(first.wait_for(PROMPT));
        EXPECT_EQ(entries(tmp), std::set<std::string>{"flox-list-notour"});
        first.kill();
    }
    EXPECT_EQ(entries(tmp), std::set<std::string>{"flox-list-notour"});
    Listing whole(tmp, {"--format=318", "--list-files", "in/T1.IMG"});
    ASSERT_TRUE(whole.wait_for(PROMPT));
    whole.answer("in/T2.IMG\n");
    EXPECT_EQ(whole.end(), 0);
    EXPECT_EQ(entries(tmp), std::set<std::string>{"flox-list-notour"});
    EXPECT_EQ(test::read_file(tmp / "flox-list-notour"), "someone's file");
    EXPECT_EQ(entries("."), here);
    EXPECT_EQ(entries("in"), images);
}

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
