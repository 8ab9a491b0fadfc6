/*
 * Runs commands through a processor and checks the undo and redo history that the fake document
 * holds, along with the notifications, usage counts and cached pictures that follow from it. The
 * commands write a plain int, so a test reads the state reached after each execute, undo or redo
 * straight from that value. The processor tests need a current document in the environment, and
 * the main fixture also needs a running application. The history tests push commands directly and
 * execute none of them, so they check only stacking, limits and lookups. Notifications are waited
 * for before they are counted.
 */
#include "document/commands/BfCommandProcessor.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "document/commands/BfTransactionObject.h"
#include "document/document/BfDocument.h"
#include "document/versions/BfVersionStack.h"
#include "framework/app/BfApplication.h"
#include "framework/cache/BfEditViewCacheManager.h"
#include "platform/data/XpRegistry.h"
#include "tests/document/CommandTestSupport.h"
#include "tests/support/FrameworkFakes.h"

using tavrin::fixture::FakeCommandDocument;
using tavrin::fixture::FakeCommandEnvironment;
using tavrin::fixture::RecordingObserver;
using tavrin::fixture::TempFolder;
using tavrin::fixture::ValueCommand;

namespace {

// Two different codes are needed because the code decides merging: a step with the code of an open
// gesture joins it, while another code starts an entry of its own.
constexpr int32_t kBrightness = 10011;
constexpr int32_t kContrast = 10010;

// Gives the application its edit view cache. The picture test fetches that cache through the
// application and requires it to be non-null.
class CacheParts final : public IBfApplicationParts {
public:
    XpSharedPtr<BfEditViewCacheManager> CreateEditViewCache() override
    {
        return XpSharedPtr<BfEditViewCacheManager>(new BfEditViewCacheManager);
    }
};

// The commands write to m_value through a pointer and read their standing from m_environment, so
// both live in the fixture and outlast the test body.
class CommandProcessorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is set before the application is created and changed again only after it is
        // destroyed, so the application spends its whole life on the temporary folder.
        XpSetPreferencesFolder(m_folder.Path().c_str());
        BfCreateApplication(&m_parts);
        BfGetApplication()->GetNotificationManager()->AddObserver(&m_observer, bfNotificationTypeInternal);
        m_document = XpSharedPtr<FakeCommandDocument>(new FakeCommandDocument);
        // The document has to be the environment's current one, since the processor refuses
        // commands of any other document.
        m_environment.current = m_document;
    }
    void TearDown() override
    {
        BfDestroyApplication();
        XpSetPreferencesFolder("");
    }

    // Wrapping the command as unfinished is what makes it a gesture step that can merge.
    // Step(kBrightness, 3, 4) sets m_value to 4 when executed, and undoing it alone would set 3.
    XpSharedPtr<BfCommand> Step(int32_t code, int before, int after)
    {
        XpSharedPtr<BfCommand> command(new ValueCommand(m_document, code, &m_value, before, after));
        return XpSharedPtr<BfCommand>(new BfCommandUnfinished(command));
    }
    // Counts the history codes recorded up to now. Callers wait for the expected number of
    // notifications first, or the count could come out too low.
    int HistoryNotifications() const
    {
        int count = 0;
        for (int32_t code : m_observer.Codes())
            if (code == kBfNotificationHistoryChanged) ++count;
        return count;
    }

    TempFolder m_folder;
    CacheParts m_parts;
    RecordingObserver m_observer;
    FakeCommandEnvironment m_environment;
    XpSharedPtr<FakeCommandDocument> m_document;
    BfCommandProcessor m_processor;
    int m_value = 0;
};

TEST_F(CommandProcessorTest, GestureStepsMergeIntoOneEntryAndAnotherCodeMakesASecond)
{
    // The steps run 0 to 1, 1 to 2, up to 9 to 10. The first creates the entry and the other nine
    // merge into it, so the entry spans 0 to 10.
    for (int step = 1; step <= 10; ++step) ASSERT_EQ(m_processor.Execute(Step(kBrightness, step - 1, step)), 0);
    EXPECT_EQ(m_value, 10);
    BfCommandHistory& history = m_document->history;
    EXPECT_EQ(history.GetUndoCount(), 1);

    // Another slider while the first is still unfinished becomes its own entry.
    ASSERT_EQ(m_processor.Execute(Step(kContrast, 10, 20)), 0);
    EXPECT_EQ(history.GetUndoCount(), 2);
    // Depth 1 is the entry just below the top, here the brightness gesture, which the contrast
    // step left open.
    EXPECT_EQ(history.GetUndoCommandAt(1)->GetCommandId(), kBfCommandUnfinished);

    // Finishing puts the wrapped command in place of the wrapper at the top, which is why the id
    // becomes kContrast. The entry beneath is not touched.
    history.FinishUnfinishedCommand();
    EXPECT_EQ(history.GetUndoCommand()->GetCommandId(), kContrast);
    ASSERT_EQ(m_processor.Undo(history.GetUndoCommand()), 0);
    EXPECT_EQ(m_value, 10);
    // The first gesture's entry is still a wrapper and still undoes as one step.
    ASSERT_EQ(m_processor.Undo(history.GetUndoCommand()), 0);
    EXPECT_EQ(m_value, 0);
    EXPECT_EQ(history.GetRedoCount(), 2);
    ASSERT_EQ(m_processor.Redo(history.GetRedoCommand()), 0);
    EXPECT_EQ(m_value, 10);
    EXPECT_EQ(history.GetUndoCount(), 1);
    EXPECT_EQ(history.GetRedoCount(), 1);

    // Two pushes, two undos, one redo: five history notifications, none for merged steps.
    m_observer.WaitForCount(5);
    EXPECT_EQ(HistoryNotifications(), 5);
}

TEST_F(CommandProcessorTest, AnEditCountsOnceInTheUsageStatistics)
{
    BfStatisticsManager* statistics = BfGetApplication()->GetStatisticsManager();
    ASSERT_NE(statistics, nullptr);
    // A gesture counts once, by the code of the command its steps wrap.
    for (int step = 1; step <= 10; ++step) ASSERT_EQ(m_processor.Execute(Step(kBrightness, step - 1, step)), 0);
    // Ten executions give a count of one, because the nine merged steps add nothing to what the
    // first one counted.
    EXPECT_EQ(statistics->GetCount(kStatEditBrightness), 1);
    // A plain command counts by its own code; undo and redo count nothing.
    XpSharedPtr<BfCommand> contrast(new ValueCommand(m_document, kContrast, &m_value, 10, 20));
    ASSERT_EQ(m_processor.Execute(contrast), 0);
    ASSERT_EQ(m_processor.Undo(contrast), 0);
    ASSERT_EQ(m_processor.Redo(contrast), 0);
    EXPECT_EQ(statistics->GetCount(kStatEditContrast), 1);
    // A code outside the table (the exposure) counts nothing anywhere.
    ASSERT_EQ(m_processor.Execute(XpSharedPtr<BfCommand>(new ValueCommand(m_document, 10005, &m_value, 20, 21))), 0);
    // Summing over all keys also catches an exposure edit filed under a wrong key: one brightness
    // and one contrast make 2. The sum is taken before the version calls below, which add counts
    // of their own.
    int32_t total = 0;
    for (int32_t key = 0; key < kStatisticsInfoKeyCount; ++key) total += statistics->GetCount(key);
    EXPECT_EQ(total, 2);

    // A new version and a deleted one put back both count as a creation.
    BfVersionStack versions;
    versions.AddVersion(BfVersionData(), true);
    versions.AddVersion(BfVersionData(), false);
    EXPECT_EQ(statistics->GetCount(kStatEditVersionCreate), 2);
}

TEST_F(CommandProcessorTest, FailuresLeaveTheHistoryAndPostNothing)
{
    // The raw pointer is kept so that the failing flag can be switched after the shared pointer
    // has taken ownership. It stays valid as long as command does.
    auto* failing = new ValueCommand(m_document, kBrightness, &m_value, 0, 1);
    XpSharedPtr<BfCommand> command(failing);
    failing->failing = true;
    // The command's own error code comes back through the processor unchanged, and the command is
    // not pushed.
    EXPECT_EQ(m_processor.Execute(command), 0x8123);
    EXPECT_EQ(m_document->history.GetUndoCount(), 0);

    failing->failing = false;
    ASSERT_EQ(m_processor.Execute(command), 0);
    failing->failing = true;
    // A failed undo leaves the command on the undo stack and puts nothing on the redo stack, so
    // the counts stay 1 and 0 and the undo can be tried again.
    EXPECT_EQ(m_processor.Undo(command), 0x8123);
    EXPECT_EQ(m_document->history.GetUndoCount(), 1);
    EXPECT_EQ(m_document->history.GetRedoCount(), 0);

    // An empty command pointer is refused with the processor's own failure code instead of being
    // dereferenced.
    EXPECT_EQ(m_processor.Execute(XpSharedPtr<BfCommand>()), kBfCommandFailed);
    m_observer.WaitForCount(1);
    // The one notification belongs to the single successful execute. The failed execute, the
    // failed undo and the empty command added none.
    EXPECT_EQ(HistoryNotifications(), 1);
}

TEST_F(CommandProcessorTest, CommandsOfADocumentThatIsNotCurrentAreRefused)
{
    XpSharedPtr<BfCommand> command(new ValueCommand(m_document, kBrightness, &m_value, 0, 1));
    ASSERT_EQ(m_processor.Execute(command), 0);

    // Another document (even one that takes the freed one's place) does not own it.
    m_environment.current = XpSharedPtr<FakeCommandDocument>(new FakeCommandDocument);
    // The environment has already let go of this document, and here the fixture does too, while
    // the test still holds the command that was made for it.
    m_document.reset();
    EXPECT_EQ(m_processor.Undo(command), kBfCommandFailed);
    EXPECT_EQ(m_processor.Redo(command), kBfCommandFailed);
    EXPECT_EQ(m_processor.Execute(command), kBfCommandFailed);
    // The value is still 1 from the first execute, so none of the three refused calls reached the
    // command's write.
    EXPECT_EQ(m_value, 1);
}

TEST_F(CommandProcessorTest, AStepMergedIntoAnOlderGestureAfterAnUndoEndsTheRedoStack)
{
    // Brightness is dragged, then contrast; contrast is undone, and the
    // brightness gesture, still open beneath, takes another step.
    ASSERT_EQ(m_processor.Execute(Step(kBrightness, 0, 1)), 0);
    ASSERT_EQ(m_processor.Execute(Step(kContrast, 1, 2)), 0);
    BfCommandHistory& history = m_document->history;
    ASSERT_EQ(m_processor.Undo(history.GetUndoCommand()), 0);
    ASSERT_EQ(history.GetRedoCount(), 1);
    // The step starts at 1, the value left by undoing contrast. It merges into the brightness
    // entry and pushes nothing, so the redo stack has to be emptied on the merge path as well as
    // on a push.
    ASSERT_EQ(m_processor.Execute(Step(kBrightness, 1, 5)), 0);
    EXPECT_EQ(history.GetUndoCount(), 1);
    // The contrast step was made on a state that no longer exists.
    EXPECT_EQ(history.GetRedoCount(), 0);
    EXPECT_FALSE(history.CanRedo());
    EXPECT_EQ(m_value, 5);
}

// The edit view's screen: a picture whose first byte is the value shown.
void GrabValue(XpSharedPtr<XpPixmapBase>* pixmap, double* scale, void* context)
{
    // The context is the address of the int under test. A byte is wide enough because the values
    // here reach no more than 101. If Create fails, the pixmap is handed on without a value
    // written.
    auto* picture = new XpPixmapRGBA8();
    if (picture->Create(1, 1) == kXpPixmapOk) picture->GetData()[0] = uint8_t(*static_cast<int*>(context));
    *pixmap = XpSharedPtr<XpPixmapBase>(static_cast<XpPixmapBase*>(picture));
    *scale = 1.0;
}

// Holds the value of the picture last shown. A picture's byte lies between 0 and 255, so -1 can
// stand for no picture.
int g_shown = -1;
void ShowCached(const XpSharedPtr<XpPixmapBase>& pixmap, double, BfDocument*)
{
    g_shown = pixmap && pixmap->GetData() ? pixmap->GetData()[0] : -1;
}

// After the 101st edit the undo count is 100, just as it was after the 100th. A picture filed by
// that count alone would be shown for the wrong state, and the values 100 and 101 reveal such a
// mix-up.
TEST_F(CommandProcessorTest, PicturesCachedAtTheHistoryLimitBelongToTheirOwnStates)
{
    BfEditViewCacheManager* cache = BfGetApplication()->GetEditViewCacheManager();
    ASSERT_NE(cache, nullptr);
    const XpSharedPtr<BfDocument> shown = BfDocument::Create(XpSharedPtr<IBfDocSummary>());
    // Grabbing reads m_value through this pointer, so each picture carries the value that held
    // when it was taken.
    cache->SetUIContext(&m_value);
    cache->SetGrabScreenCallback(&GrabValue);
    cache->SetRenderCallback(&ShowCached);
    BfCommandHistory& history = m_document->history;
    // edit(i) goes from i - 1 to i, so the value names the state and can be compared directly with
    // the picture shown.
    const auto edit = [&](int to) {
        return XpSharedPtr<BfCommand>(new ValueCommand(m_document, kBrightness, &m_value, to - 1, to));
    };
    // One hundred edits fill the history to its default limit without dropping any.
    for (int i = 1; i <= 100; ++i) ASSERT_EQ(m_processor.Execute(edit(i)), 0);
    // Undone and redone once, so that the picture of state 100 is kept.
    ASSERT_EQ(m_processor.Undo(history.GetUndoCommand()), 0);
    ASSERT_EQ(m_processor.Redo(history.GetRedoCommand()), 0);
    EXPECT_EQ(g_shown, 100);

    // The 101st edit drops the oldest; its state is a state of its own.
    ASSERT_EQ(m_processor.Execute(edit(101)), 0);
    ASSERT_EQ(history.GetUndoCount(), 100);
    // Reset so that the 100 shown by the earlier redo cannot satisfy the next expectation by
    // itself.
    g_shown = -1;
    ASSERT_EQ(m_processor.Undo(history.GetUndoCommand()), 0);
    EXPECT_EQ(g_shown, 100) << "the picture from before the undone edit";
    ASSERT_EQ(m_processor.Redo(history.GetRedoCommand()), 0);
    EXPECT_EQ(g_shown, 101) << "the picture of the redone edit, not an older state's";
    EXPECT_EQ(m_value, 101);
    cache->Clear();
}

// Without an application nothing else holds the commands (no notification
// carries them), so their release can be counted at once.
TEST(CommandProcessorAloneTest, ExecutingAfterUndoReleasesTheUndoneCommands)
{
    int destroyed = 0;
    int value = 0;
    FakeCommandEnvironment environment;
    XpSharedPtr<FakeCommandDocument> document(new FakeCommandDocument);
    environment.current = document;
    BfCommandProcessor processor;
    for (int i = 0; i < 3; ++i) {
        auto* command = new ValueCommand(document, kBrightness, &value, i, i + 1);
        // The counter is attached before Execute receives the command. The test keeps no shared
        // pointer of its own, so the history alone decides when the command is destroyed.
        command->destroyed = &destroyed;
        ASSERT_EQ(processor.Execute(XpSharedPtr<BfCommand>(command)), 0);
    }
    ASSERT_EQ(processor.Undo(document->history.GetUndoCommand()), 0);
    ASSERT_EQ(processor.Undo(document->history.GetUndoCommand()), 0);
    EXPECT_EQ(value, 1);
    // Two undos took the value from 3 to 1 and left two commands on the redo stack. This execute
    // empties that stack, which destroys both, while the first edit stays undoable.
    ASSERT_EQ(processor.Execute(XpSharedPtr<BfCommand>(new ValueCommand(document, kContrast, &value, 1, 9))), 0);
    EXPECT_EQ(document->history.GetRedoCount(), 0);
    EXPECT_EQ(destroyed, 2);
    document->history.Clear();
}

// Builds a command without a document, for tests that only store and move it. It is not executed
// there, so its value pointer and its 0 to 0 range have no effect.
XpSharedPtr<BfCommand> Plain(int32_t code, int* value)
{
    return XpSharedPtr<BfCommand>(new ValueCommand(XpSharedPtr<IBfCommandDocument>(), code, value, 0, 0));
}

TEST(CommandHistoryTest, VersionEditsAloneDoNotModify)
{
    int value = 0;
    BfCommandHistory history;
    EXPECT_FALSE(history.IsModified());
    history.PushUndo(Plain(kBfCommandVersionEdit, &value));
    history.PushUndo(Plain(kBfCommandVersionEdit, &value));
    EXPECT_FALSE(history.IsModified());
    history.PushUndo(Plain(kBrightness, &value));
    EXPECT_TRUE(history.IsModified());
    // Moves the entry across without running it. Two version edits remain on the undo stack, and
    // these do not count as modifications.
    history.MoveUndoTopToRedo();
    EXPECT_FALSE(history.IsModified());
    for (int i = 0; i < 2; ++i) history.MoveUndoTopToRedo();
    EXPECT_FALSE(history.IsModified());
}

TEST(CommandHistoryTest, EditsDroppedAtTheLimitStillModifyTheDocument)
{
    int value = 0;
    BfCommandHistory history;
    // The default limit is 100, so the 101st push drops the first edit. The 100 moves below then
    // empty the undo stack.
    for (int i = 0; i < 101; ++i) history.PushUndo(Plain(kBrightness, &value));
    for (int i = 0; i < 100; ++i) history.MoveUndoTopToRedo();
    // The first edit is still applied: it only left the history.
    EXPECT_EQ(history.GetUndoCount(), 0);
    EXPECT_TRUE(history.IsModified());
    // Clearing also forgets that a modifying edit was dropped, so the history reports an
    // unmodified document again.
    history.Clear();
    EXPECT_FALSE(history.IsModified());

    // Version edits dropped at the limit modify nothing.
    BfCommandHistory versions(2);
    // With a bound of 2 the third push drops the first version edit, and that drop is not
    // remembered as a modification.
    for (int i = 0; i < 3; ++i) versions.PushUndo(Plain(kBfCommandVersionEdit, &value));
    for (int i = 0; i < 2; ++i) versions.MoveUndoTopToRedo();
    EXPECT_FALSE(versions.IsModified());
}

TEST(CommandHistoryTest, EditsAreFoundByTheVersionTheyWereMadeFor)
{
    int value = 0;
    XpSharedPtr<FakeCommandDocument> document(new FakeCommandDocument);
    // Set before the commands are built, because an edit is found by the version that it was made
    // for.
    document->versions.SetActiveVersionId(2);
    BfCommandHistory history;
    history.PushUndo(XpSharedPtr<BfCommand>(new ValueCommand(document, kBfCommandVersionEdit, &value, 0, 0)));
    // The version edit was made while version 2 was active, yet it does not count as an edit of
    // that version.
    EXPECT_FALSE(history.HasEditsForVersion(2));
    history.PushUndo(XpSharedPtr<BfCommand>(new ValueCommand(document, kBrightness, &value, 0, 1)));
    EXPECT_TRUE(history.HasEditsForVersion(2));
    EXPECT_FALSE(history.HasEditsForVersion(0));
    // A gesture wrapper answers for the version of the command it wraps.
    history.Clear();
    XpSharedPtr<BfCommand> step(new ValueCommand(document, kBrightness, &value, 0, 1));
    // The history was cleared just before, so a positive answer can come only from this wrapper.
    history.PushUndo(XpSharedPtr<BfCommand>(new BfCommandUnfinished(step)));
    EXPECT_TRUE(history.HasEditsForVersion(2));
}

TEST(CommandHistoryTest, KeepsAtMostItsBoundDroppingTheOldest)
{
    int value = 0;
    BfCommandHistory history;
    // Holds a reference to each command, so the dropped ones stay alive and the pointer
    // comparisons below remain meaningful.
    std::vector<XpSharedPtr<BfCommand>> pushed;
    for (int i = 0; i < 105; ++i) {
        pushed.push_back(Plain(kBrightness, &value));
        history.PushUndo(pushed.back());
    }
    EXPECT_EQ(history.GetUndoCount(), 100);
    // Of 105 pushed commands the five oldest, 0 to 4, are gone, so the time line starts at number
    // 5.
    EXPECT_EQ(history.GetCommandAt(0), pushed[5]);
    EXPECT_EQ(history.GetUndoCommand(), pushed[104]);
}

TEST(CommandHistoryTest, LookupsByDepthAndTimeLine)
{
    int value = 0;
    BfCommandHistory history;
    EXPECT_FALSE(history.GetUndoCommand());
    history.MoveUndoTopToRedo();  // nothing to move
    std::vector<XpSharedPtr<BfCommand>> pushed;
    for (int i = 0; i < 4; ++i) {
        pushed.push_back(Plain(kBrightness, &value));
        history.PushUndo(pushed.back());
    }
    history.MoveUndoTopToRedo();
    history.MoveUndoTopToRedo();
    // Depth counts down from the top of the undo stack. With commands 0 and 1 left on it, depth 0
    // is command 1, and depth 2 is past the end and yields an empty pointer.
    EXPECT_EQ(history.GetUndoCommandAt(0), history.GetUndoCommand());
    EXPECT_FALSE(history.GetUndoCommandAt(2));
    EXPECT_FALSE(history.GetUndoCommandAt(-1));
    // Time line: undo stack oldest first, then redo stack from its top.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(history.GetCommandAt(i), pushed[static_cast<size_t>(i)]) << i;
    EXPECT_FALSE(history.GetCommandAt(4));
    EXPECT_FALSE(history.GetCommandAt(-1));
}

TEST(CommandHistoryTest, DiscardRemovesOnlyAnUnfinishedEntryOfTheCode)
{
    int value = 0;
    BfCommandHistory history;
    history.PushUndo(XpSharedPtr<BfCommand>(new BfCommandUnfinished(Plain(10021, &value))));
    // The code is compared with that of the wrapped command, 10021, not with the wrapper's own id.
    // A mismatch leaves the entry in place.
    history.DiscardUnfinishedCommand(kBrightness);
    EXPECT_EQ(history.GetUndoCount(), 1);
    history.DiscardUnfinishedCommand(10021);
    EXPECT_EQ(history.GetUndoCount(), 0);
}

TEST(TransactionObjectTest, CancelFromAnotherThreadAndFinish)
{
    BfTransactionObject transaction;
    EXPECT_FALSE(transaction.IsCancelled());
    EXPECT_FALSE(transaction.IsFinished());
    std::thread canceller([&] { transaction.Cancel(); });
    // Joining before the check guarantees that the cancellation has happened by the time it is
    // read.
    canceller.join();
    EXPECT_TRUE(transaction.IsCancelled());
    // Finishing stores the result code for GetResult to return, and it is accepted here after the
    // transaction was cancelled.
    transaction.SetFinished(0x8607);
    EXPECT_TRUE(transaction.IsFinished());
    EXPECT_EQ(transaction.GetResult(), 0x8607);
}

}  // namespace
