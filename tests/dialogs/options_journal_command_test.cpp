// The journal commands of the program's command line, which the volume pages hand to an elevated
// start: a copy of the program changes the journal model of an image volume that its table names,
// and names a volume it cannot open in its box.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "os/os_volume_image.h"
#include "support/harness.h"
#include "support/program_copy.h"
#include "support/volume_table.h"

namespace options_journal_command_test {

namespace {

constexpr uint64_t GIB = uint64_t(1) << 30;

class OptionsJournalCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        stem_ = table_.files.file("volume");
        ASSERT_TRUE(write_file(stem_ + ".img", ""));
        table_path_ = table_.files.file("table.txt");
        ASSERT_TRUE(write_file(table_path_, volume_ + "\t" + stem_ + ".img\t" + journal() + "\n"));
    }

    std::string journal() const { return stem_ + ".journal"; }
    os_volume_image_journal_info info() const
    {
        os_volume_image_journal_info i = {};
        EXPECT_TRUE(os_volume_image_journal_get_info(journal().c_str(), &i));
        return i;
    }
    // Runs the copy with the table and answers its boxes; the boxes it showed.
    std::vector<ModalBox> run(const std::string &args)
    {
        std::unique_ptr<ModalDismisser> boxes;
        RunOptions options;
        options.env = {{"CORVENLAKE_VOLUME_IMAGES", table_path_}};
        options.on_started = [&](DWORD pid) { boxes = std::make_unique<ModalDismisser>(pid); };
        RunResult result = run_program(copy_.exe(), copy_.arguments(args), options);
        EXPECT_TRUE(result.started);
        EXPECT_FALSE(result.timed_out);
        return boxes ? boxes->boxes() : std::vector<ModalBox>{};
    }

    VolumeTable table_;  // its folder holds the image, the journal and the table file
    std::string volume_ = volume_table_guid(0x49);
    std::string stem_, table_path_;
    ProgramCopy copy_;
    SuspendDefaultWatcher quiet_;
};

}  // namespace

TEST_F(OptionsJournalCommand, CreateResizeAboveFourGibAndDelete)
{
    EXPECT_TRUE(run("-create-usn-journal \"" + volume_ + "\" 33554432 4194304").empty());
    os_volume_image_journal_info created = info();
    EXPECT_EQ(os_volume_image_journal_state::active, created.state);
    EXPECT_EQ(33554432u, created.maximum_size);
    EXPECT_EQ(4194304u, created.allocation_delta);

    // Sizes beyond 32 bits reach the journal whole.
    EXPECT_TRUE(run("-create-usn-journal \"" + volume_ + "\" 5368709120 8388608").empty());
    os_volume_image_journal_info resized = info();
    EXPECT_EQ(os_volume_image_journal_state::active, resized.state);
    EXPECT_EQ(5 * GIB, resized.maximum_size);
    EXPECT_EQ(8388608u, resized.allocation_delta);
    EXPECT_EQ(created.journal_id, resized.journal_id);

    EXPECT_TRUE(run("-delete-usn-journal \"" + volume_ + "\"").empty());
    EXPECT_NE(os_volume_image_journal_state::active, info().state);
}

TEST_F(OptionsJournalCommand, AVolumeThatCannotBeOpenedIsNamedInTheBox)
{
    const std::string unknown = volume_table_guid(0x4A);
    std::vector<ModalBox> boxes = run("-create-usn-journal \"" + unknown + "\" 33554432 4194304");
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Unable to open volume " + unknown + " for reading...", boxes[0].text);
    EXPECT_EQ(os_volume_image_journal_state::none, info().state);
}

}  // namespace options_journal_command_test
