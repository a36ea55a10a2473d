#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/file_stream.h"
#include "core/run_state.h"
#include "files/output_files.h"
#include "files/output_sink.h"
#include "files/reader_kit.h"
#include "shell/run_loop.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

void make_file(OutputSink& sink, const std::string& name, const std::string& data) {
    std::string made = name;
    auto out = create_output_file(sink, made, 1);
    out->write(data.data(), data.size());
    close_output_file(out);
}

// The sink holds its folder, not its name: the files and folders of a disk go where it is
// even once it is moved, and the process's current directory is never changed.
TEST(OutputSink, FilesAndFoldersGoIntoTheFolderItHolds) {
    test::TempDir dir;
    reset_program_state();
    OutputSink out;
    ASSERT_TRUE(OutputSink::open_folder("out", out));
    fs::rename("out", "moved");
    make_file(out, "TOP.TXT", "top");
    {
        OutputFolder docs(out, "DOCS");
        EXPECT_EQ(docs.sink().path(), "DOCS/");
        EXPECT_EQ(fs::current_path(), dir.path());
        OutputFolder deep(docs.sink(), "DEEP");
        std::string name = "F.TXT";
        auto file = create_output_file(deep.sink(), name, 2);
        EXPECT_EQ(file->name(), "DOCS/DEEP/F.TXT");  // the damage report's name for it
        file->write("f", 1);
        close_output_file(file);
        make_file(docs.sink(), "G.TXT", "g");
    }
    EXPECT_EQ(test::read_file("moved/TOP.TXT"), "top");
    EXPECT_EQ(test::read_file("moved/DOCS/DEEP/F.TXT"), "f");
    EXPECT_EQ(test::read_file("moved/DOCS/G.TXT"), "g");
    EXPECT_FALSE(fs::exists("out"));
    EXPECT_EQ(test::files_in(dir.path()).size(), 0u);
    EXPECT_EQ(fs::current_path(), dir.path());
}

// Code that is handed no sink makes its files in the innermost output folder alive, as it did
// when the folder was the current directory; each folder that ends leaves the others in place,
// whatever order they end in.
TEST(OutputSink, CodeWithoutASinkWritesIntoTheInnermostFolder) {
    test::TempDir dir;
    reset_program_state();
    OutputSink out;
    ASSERT_TRUE(OutputSink::open_folder("out", out));
    CurrentOutput installed(out);
    auto a = std::make_unique<OutputFolder>("A");
    auto b = std::make_unique<OutputFolder>("B");
    {
        OutputFile file(current_output(), "IN_B", OutputFile::Extension::none);
        file.finish();
    }
    b.reset();
    {
        OutputFile file(current_output(), "IN_A", OutputFile::Extension::none);
        file.finish();
    }
    auto c = std::make_unique<OutputFolder>("C");
    a.reset();  // not the innermost: C stays where files go
    {
        OutputFile file(current_output(), "IN_C", OutputFile::Extension::none);
        file.finish();
    }
    c.reset();
    {
        OutputFile file(current_output(), "IN_OUT", OutputFile::Extension::none);
        file.finish();
    }
    EXPECT_TRUE(fs::is_regular_file("out/A/B/IN_B"));
    EXPECT_TRUE(fs::is_regular_file("out/A/IN_A"));
    EXPECT_TRUE(fs::is_regular_file("out/A/C/IN_C"));
    EXPECT_TRUE(fs::is_regular_file("out/IN_OUT"));
    EXPECT_EQ(test::files_in(dir.path()).size(), 0u);
}

// A work file lies in the disk's output folder: its name is found there, never the user's file
// of that name where the user is; only work files are deleted, and only from their folder.
TEST(OutputSink, WorkFilesAreFoundAndDeletedInTheirFolder) {
    test::TempDir dir;
    reset_program_state();
    test::write_file("DISK.DSQ", "the user's own");
    fs::create_directory("out");
    test::write_file("out/KEEP.TXT", "extracted");
    OutputSink out;
    ASSERT_TRUE(OutputSink::open_folder("out", out));
    CurrentOutput installed(out);
    std::string name = "DISK.DSQ";
    auto work = create_work_file(out, name);
    EXPECT_EQ(name, "DISK.DSQ");  // nothing of that name in the output folder
    work->write("copy", 4);
    work->close();
    {
        OutputFolder inner(out, "INNER");  // found from inside a folder too
        auto again = open_file("DISK.DSQ", "rb");
        char bytes[4] = {};
        EXPECT_EQ(again->read(bytes, 4), 4u);
        EXPECT_EQ(std::string(bytes, 4), "copy");
    }
    out.delete_work_files();
    EXPECT_FALSE(fs::exists("out/DISK.DSQ"));
    EXPECT_EQ(test::read_file("DISK.DSQ"), "the user's own");
    EXPECT_EQ(test::read_file("out/KEEP.TXT"), "extracted");
    // Gone from the list too: the name is the user's file again.
    auto input = open_file("DISK.DSQ", "rb");
    EXPECT_EQ(input->size(), 14u);
}

}  // namespace
