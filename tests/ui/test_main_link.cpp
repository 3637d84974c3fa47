// The device link as the main window shows it: adapter listing, connecting and
// disconnecting with their texts, the receive tick, sent frames and the
// traffic log. The window is driven through its handlers against a scripted
// adapter library; no timer is waited for.
#include "link/fake_library.h"
#include "ui/Main.h"
#include "ui/texts.h"
#include "ui/window_settings.h"

#include <QApplication>
#include <QClipboard>
#include <QListWidget>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

// Lets gtest show a QString in failure messages as quoted text instead of its default byte dump.
// It sits at global scope, where QString is declared, so gtest's lookup finds it.
void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

using qvr::test::FakeLibrary;

// Literal copies of the texts the window writes into its status panels and the connect button.
// Comparing against them pins the exact characters.
const QString kTrying = QStringLiteral("Próba nawiązania połączenia");
const QString kConnectedOk = QStringLiteral("Połączenie zostało nawiązane poprwanie");
const QString kEnded = QStringLiteral("Połączenie zostało zakończone");
// kLinkUp, kLinkLost and kClosed are three distinct strings. A check on panel 1 therefore tells a
// link that came up, one that dropped and one the operator closed apart.
const QString kLinkUp = QStringLiteral("Polączony");
const QString kLinkLost = QStringLiteral("Rozłączony");
const QString kClosed = QStringLiteral("Rozłaczony");
const QString kConnect = QStringLiteral("Połącz");
const QString kDisconnect = QStringLiteral("Rozłącz");

// QColor::name() gives the lowercase "#rrggbb" form that LogLines also produces, so a colour check
// is a plain string comparison.
const QString kGreen = QColor(109, 178, 49).name();
const QString kBlue = QColor(24, 142, 214).name();
const QString kDarkRed = QColor(123, 40, 42).name();

// One block of the traffic log, reduced to its text and the colour it starts in.
struct LogLine {
    QString text;
    QString colour; // #rrggbb of the line's first character

    // Both fields must match, so a right text in the wrong colour still fails.
    bool operator==(const LogLine &o) const { return text == o.text && colour == o.colour; }
};

// Declared next to LogLine inside the anonymous namespace, so gtest finds it through
// argument-dependent lookup.
void PrintTo(const LogLine &l, std::ostream *os)
{
    *os << '{' << l.text.toStdString() << ", " << l.colour.toStdString() << '}';
}

// Walks the log document block by block and gives each block's text together with the foreground
// colour of its first fragment.
std::vector<LogLine> LogLines(const TFMain &w)
{
    std::vector<LogLine> lines;
    const QTextDocument *doc = w.Form().UartLog->document();
    // A QTextDocument always holds at least one block, even when empty. Returning early turns an
    // empty log into an empty vector instead of one empty line.
    if (doc->isEmpty())
        return lines;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        lines.push_back({b.text(), b.begin().fragment().charFormat().foreground().color().name()});
    return lines;
}

// What the window shows at one moment.
struct Shown {
    // The texts of status panels 0 and 1 and the connect button's caption.
    QString panel0, panel1, caption;
    bool linkUp = false;
    bool usbTimer = false;
};

// Takes a snapshot of the window. Called from a library hook, it shows the state partway through a
// handler, before that handler returns.
Shown ShownBy(const TFMain &w)
{
    return {w.PanelText(0), w.PanelText(1), w.Form().ConnectButton->text(), w.Link()->IsOpen(),
            w.UsbTimer()->isActive()};
}

// Fixture with two adapters listed and FormCreate already run. The link is not open at the start
// of a test.
class LinkWindow : public ::testing::Test {
protected:
    LinkWindow()
    {
        // Set before the window is built, so the listing done by FormCreate sees both adapters.
        library.Adapters = {"Adapter A", "Adapter B"};
        window = std::make_unique<TFMain>(library, qvr::test::SettingsFile());
        window->FormCreate();
    }

    TFMain &w() { return *window; }

    // Records what the window shows each time the named library call begins.
    std::vector<Shown> &WatchCall(const std::string &call)
    {
        // Replaces any earlier hook, so one call name is watched at a time. The name is captured
        // by value so the hook outlives the argument.
        library.OnCall = [this, call](const std::string &c) {
            if (c == call)
                seen.push_back(ShownBy(w()));
        };
        // Returns the fixture's own vector, so the caller reads what was recorded after it drives
        // the window.
        return seen;
    }

    // An ASSERT here ends only this helper. The calling test goes on, already marked failed.
    void Connect()
    {
        w().ConnectButtonClick();
        ASSERT_TRUE(w().Link()->IsOpen());
    }

    // Calls the tick handler directly. Whether the timer is running has no effect on how many
    // ticks happen.
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            w().UsbTimerTimer();
    }

    // library is declared before window, so window is destroyed first while library still exists.
    FakeLibrary library;
    std::unique_ptr<TFMain> window;
    std::vector<Shown> seen;
};

// --- Listing at window creation -------------------------------------------------------------

struct ListingCase {
    // name becomes the test name suffix, attached is what the fake library reports, and listed is
    // what the box must show.
    const char *name;
    std::vector<std::string> attached;
    QStringList listed;
};

void PrintTo(const ListingCase &c, std::ostream *os)
{
    *os << c.name;
}

class Listing : public ::testing::TestWithParam<ListingCase> {};

// The Seven case shows the box holding at most six adapters. In every case the link takes the
// first listed adapter's description while no row is selected and the link stays closed.
TEST_P(Listing, FillsTheBoxOnceAndPicksTheFirst)
{
    // A local library and window replace the fixture, because the adapters must be set before
    // FormCreate lists them.
    FakeLibrary library;
    library.Adapters = GetParam().attached;
    TFMain window(library, qvr::test::SettingsFile());
    window.FormCreate();

    QStringList listed;
    for (int i = 0; i < window.Form().UsbBox->count(); ++i)
        listed << window.Form().UsbBox->item(i)->text();
    EXPECT_EQ(listed, GetParam().listed);
    // value(0, QString()) is empty for the None case, so the link description must then be empty
    // too.
    EXPECT_EQ(QString::fromStdString(window.Link()->Description()),
              GetParam().listed.value(0, QString()));
    // The first adapter is chosen for the link without selecting its row: no selected items and
    // currentRow -1.
    EXPECT_TRUE(window.Form().UsbBox->selectedItems().isEmpty());
    EXPECT_EQ(window.Form().UsbBox->currentRow(), -1);
    EXPECT_FALSE(window.Link()->IsOpen());
    EXPECT_EQ(window.PanelText(0), QString());
    EXPECT_EQ(window.PanelText(1), QString());
    EXPECT_EQ(window.Form().ConnectButton->text(), kConnect);
}

// The lambda turns each case's name into the test name suffix, so the names must stay valid gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(Adapters, Listing,
                         ::testing::Values(ListingCase{"Two",
                                                       {"USB Serial A", "USB Serial B"},
                                                       {"USB Serial A", "USB Serial B"}},
                                           ListingCase{"Seven",
                                                       {"a1", "a2", "a3", "a4", "a5", "a6", "a7"},
                                                       {"a1", "a2", "a3", "a4", "a5", "a6"}},
                                           ListingCase{"None", {}, {}}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Connecting and disconnecting -----------------------------------------------------------

TEST_F(LinkWindow, ConnectFromTheButtonShowsTheAttemptThenTheLinkAfterTheOpen)
{
    // With the timer stopped first, an active timer seen at OpenEx proves the click restarted it
    // before the adapter was opened.
    w().UsbTimer()->stop();
    std::vector<Shown> &atOpen = WatchCall("OpenEx");

    w().ConnectButtonClick();

    // While the adapter is being opened the link is not up yet.
    ASSERT_EQ(atOpen.size(), 1u);
    EXPECT_EQ(atOpen[0].panel0, kTrying);
    EXPECT_EQ(atOpen[0].panel1, QString());
    EXPECT_EQ(atOpen[0].caption, kDisconnect);
    EXPECT_FALSE(atOpen[0].linkUp);
    EXPECT_TRUE(atOpen[0].usbTimer);

    EXPECT_EQ(w().PanelText(0), kConnectedOk);
    EXPECT_EQ(w().PanelText(1), kLinkUp);
    EXPECT_EQ(w().Form().ConnectButton->text(), kDisconnect);
    EXPECT_TRUE(w().UsbTimer()->isActive());
    EXPECT_TRUE(w().Link()->IsOpen());
    // Exactly the first listed adapter was opened, with one handle held.
    EXPECT_EQ(library.OpenedDescription, "Adapter A");
    EXPECT_EQ(library.OpenHandles.size(), 1u);
}

TEST_F(LinkWindow, ButtonWhileConnectedDisconnects)
{
    Connect();

    // Through the button itself, to prove the click reaches the handler.
    QTest::mouseClick(w().Form().ConnectButton, Qt::LeftButton);

    // An operator's disconnect shows kClosed in panel 1, not kLinkLost, and calls Close exactly
    // once.
    EXPECT_EQ(w().PanelText(0), kEnded);
    EXPECT_EQ(w().PanelText(1), kClosed);
    EXPECT_EQ(w().Form().ConnectButton->text(), kConnect);
    EXPECT_FALSE(w().UsbTimer()->isActive());
    EXPECT_FALSE(w().Link()->IsOpen());
    EXPECT_TRUE(library.OpenHandles.empty());
    EXPECT_EQ(library.Closed(), 1);
}

TEST_F(LinkWindow, NoAdapterAttachedWhenConnecting)
{
    library.Adapters.clear(); // unplugged after the listing

    w().ConnectButtonClick();

    // The caption stays kConnect while panel 0 shows the attempt. OpenEx is never called, so an
    // empty adapter list stops the connect before any open.
    EXPECT_EQ(w().Form().ConnectButton->text(), kConnect);
    EXPECT_EQ(w().PanelText(0), kTrying);
    EXPECT_EQ(w().PanelText(1), QString());
    EXPECT_FALSE(w().Link()->IsOpen());
    EXPECT_FALSE(library.Called("OpenEx"));
}

// arrange scripts the fake library after the listing and before the click.
struct OpenFailureCase {
    const char *name;
    std::function<void(FakeLibrary &)> arrange;
};

void PrintTo(const OpenFailureCase &c, std::ostream *os)
{
    *os << c.name;
}

// Combining the LinkWindow fixture with WithParamInterface gives parametrised tests the same
// two-adapter start.
class OpenFailure : public LinkWindow, public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(OpenFailure, ShowsTheLinkLostAndSendsNothing)
{
    // Polling is on, so a link that came up too early would send a request.
    w().Form().UpdateData->setChecked(true);
    // Runs after FormCreate, so the listing has already picked Adapter A before the library
    // changes.
    GetParam().arrange(library);

    w().ConnectButtonClick();

    // Panel 0 never reaches kConnectedOk, and the caption stays kDisconnect. A lost link is still
    // answered by the button's next click, which connects.
    EXPECT_EQ(w().PanelText(0), kTrying);
    EXPECT_EQ(w().PanelText(1), kLinkLost);
    EXPECT_EQ(w().Form().ConnectButton->text(), kDisconnect);
    EXPECT_FALSE(library.Called("Write"));
    EXPECT_TRUE(LogLines(w()).empty());
    EXPECT_FALSE(w().TimeoutTimer()->isActive());
}

// The transport tests go through every failing call; the window shows the
// same for all of them, whether the adapter never opened or was opened and
// then failed to configure.
INSTANTIATE_TEST_SUITE_P(
    Calls, OpenFailure,
    ::testing::Values(OpenFailureCase{"AdapterGoneSinceTheListing",
                                      [](FakeLibrary &l) { l.Adapters = {"Adapter B"}; }},
                      OpenFailureCase{"Purge",
                                      [](FakeLibrary &l) { l.Fail["Purge"] = qvr::FT_IO_ERROR; }}),
    [](const auto &info) { return std::string(info.param.name); });

// Clicking another row while connected closes the current adapter and then opens the selected one.
TEST_F(LinkWindow, SelectingTheSecondLineWhileConnectedReconnectsToIt)
{
    Connect();
    // Local vectors captured by reference: they live as long as the test, which outlasts every
    // hook call.
    std::vector<Shown> atClose, atOpen;
    library.OnCall = [&](const std::string &c) {
        if (c == "Close")
            atClose.push_back(ShownBy(w()));
        if (c == "OpenEx")
            atOpen.push_back(ShownBy(w()));
    };

    // Clicks the viewport at the item's centre, the same path a real mouse click takes, rather
    // than calling the handler.
    QListWidgetItem *second = w().Form().UsbBox->item(1);
    QTest::mouseClick(w().Form().UsbBox->viewport(), Qt::LeftButton, {},
                      w().Form().UsbBox->visualItemRect(second).center());

    // At Close the caption already reads kConnect. At OpenEx panel 1 still shows kClosed from the
    // close, while panel 0 has moved on to the attempt.
    ASSERT_EQ(atClose.size(), 1u);
    EXPECT_EQ(atClose[0].caption, kConnect);
    ASSERT_EQ(atOpen.size(), 1u);
    EXPECT_EQ(atOpen[0].panel1, kClosed);
    EXPECT_EQ(atOpen[0].panel0, kTrying);
    EXPECT_EQ(atOpen[0].caption, kDisconnect);
    EXPECT_FALSE(atOpen[0].linkUp);

    EXPECT_EQ(library.OpenedDescription, "Adapter B");
    EXPECT_EQ(w().Link()->Description(), "Adapter B");
    EXPECT_TRUE(w().Link()->IsOpen());
    EXPECT_EQ(w().PanelText(0), kConnectedOk);
    EXPECT_EQ(w().PanelText(1), kLinkUp);
    EXPECT_EQ(w().Form().ConnectButton->text(), kDisconnect);
    // The single Close is for Adapter A, the one opened by Connect.
    EXPECT_EQ(library.Closed(), 1);
}

// Moving the selection with the arrow keys is the operator's selection of
// that line; giving the list the focus is not.
TEST_F(LinkWindow, SelectingALineWithTheKeyboardReconnectsToIt)
{
    // The window must be shown and the list focused for the key events to reach it.
    w().show();
    w().Form().UsbBox->setFocus();
    QTest::keyClick(w().Form().UsbBox, Qt::Key_Down);
    // The first Down may only make row 0 current without opening anything. Recording what was
    // opened after it decides how many closes the second key should cause.
    const std::string first = library.OpenedDescription;
    QTest::keyClick(w().Form().UsbBox, Qt::Key_Down);

    EXPECT_EQ(w().Form().UsbBox->currentRow(), 1);
    EXPECT_EQ(library.OpenedDescription, "Adapter B");
    EXPECT_EQ(w().Link()->Description(), "Adapter B");
    EXPECT_TRUE(w().Link()->IsOpen());
    // If the first key opened nothing, reaching row 1 opens without a close; otherwise exactly one
    // close comes first.
    EXPECT_EQ(library.Closed(), first.empty() ? 0 : 1);
}

// Giving the list focus may make an item current. That alone must not open an adapter.
TEST_F(LinkWindow, FillingTheListIsNoSelection)
{
    w().show();
    w().Form().UsbBox->setFocus();
    // Delivers the pending show and focus-in events before the checks.
    QApplication::processEvents();
    EXPECT_FALSE(library.Called("OpenEx"));
    EXPECT_FALSE(w().Link()->IsOpen());
}

TEST_F(LinkWindow, SelectingALineWhileDownConnectsToIt)
{
    // Calls the selection handler directly while the link is down, so nothing needs closing.
    w().UsbBoxClick(w().Form().UsbBox->item(1));

    EXPECT_EQ(library.OpenedDescription, "Adapter B");
    EXPECT_TRUE(w().Link()->IsOpen());
    EXPECT_EQ(library.Closed(), 0);
    EXPECT_EQ(w().Form().ConnectButton->text(), kDisconnect);
}

TEST_F(LinkWindow, ButtonAfterALostLinkConnectsAgain)
{
    Connect();
    // A failing status call on the next tick drops the link while the caption stays kDisconnect.
    library.Fail["GetStatus"] = qvr::FT_IO_ERROR;
    w().UsbTimerTimer();
    ASSERT_FALSE(w().Link()->IsOpen());
    EXPECT_EQ(w().PanelText(1), kLinkLost);
    EXPECT_EQ(w().Form().ConnectButton->text(), kDisconnect);

    // Clears the scripted failures and the call record, so the watch below sees only the
    // reconnect.
    library.Fail.clear();
    library.Calls.clear();
    std::vector<Shown> &atOpen = WatchCall("OpenEx");
    w().ConnectButtonClick();

    ASSERT_EQ(atOpen.size(), 1u);
    EXPECT_EQ(atOpen[0].panel0, kTrying);
    EXPECT_EQ(atOpen[0].caption, kDisconnect);
    EXPECT_TRUE(w().Link()->IsOpen());
    EXPECT_EQ(w().PanelText(0), kConnectedOk);
    EXPECT_EQ(w().PanelText(1), kLinkUp);
    EXPECT_EQ(w().Form().ConnectButton->text(), kDisconnect);
}

// --- Receive tick ---------------------------------------------------------------------------

TEST_F(LinkWindow, BytesAfterOneEmptyTickContinueTheFrame)
{
    // The frame arrives in two reads with one empty tick between them. That single silence does
    // not end the frame; only two empty ticks in a row do.
    Connect();
    library.Receive({0x32, 0x03, 0x02});
    Ticks(2); // bytes, empty
    library.Receive({0x01, 0x2C, 0xBC, 0x0D});
    Ticks(2); // bytes, empty
    EXPECT_TRUE(LogLines(w()).empty());

    Ticks(1); // second empty tick

    // Trace: the read, an empty tick, the read, then two empty ticks. The silence count is reset
    // by the second read, so all seven bytes make one blue RX line in uppercase hex, each byte
    // followed by a space.
    EXPECT_EQ(LogLines(w()), (std::vector<LogLine>{{"RX: 32 03 02 01 2C BC 0D ", kBlue}}));
}

TEST_F(LinkWindow, FrameIsProcessedOnTheSecondEmptyTick)
{
    Connect();
    library.Receive({0x32, 0x03, 0x02, 0x01, 0x2C, 0xBC, 0x0D});
    // The first tick reads the bytes, and the second finds none, leaving the silence count at 1
    // with nothing logged.
    Ticks(2);
    EXPECT_TRUE(LogLines(w()).empty());
    EXPECT_EQ(w().Receiver().SilenceTicks(), 1);

    // The second empty tick processes the frame and sets the count back to 0.
    Ticks(1);
    EXPECT_EQ(LogLines(w()).size(), 1u);
    EXPECT_EQ(w().Receiver().SilenceTicks(), 0);

    // With the buffer empty, further silence adds no line.
    Ticks(3); // silence goes on: nothing more
    EXPECT_EQ(LogLines(w()).size(), 1u);
}

struct ReplyCase {
    const char *name;
    std::vector<std::uint8_t> bytes;
    std::vector<LogLine> lines;
};

void PrintTo(const ReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReplyLines : public LinkWindow, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyLines, AppearInTheLogInTheirColours)
{
    Connect();
    // Sets the fake's pending bytes to exactly this frame.
    library.Incoming.assign(GetParam().bytes.begin(), GetParam().bytes.end());
    // Three ticks: one read, then the two empty ticks that end the frame.
    Ticks(3);
    EXPECT_EQ(LogLines(w()), GetParam().lines);
}

// Each frame is logged as a blue RX line. A frame the window rejects adds a dark red Error line
// after it, which reads FFFFFFFF for a damaged or short frame.
INSTANTIATE_TEST_SUITE_P(
    Frames, ReplyLines,
    ::testing::Values(ReplyCase{"GoodReadReply",
                                {0x32, 0x03, 0x02, 0x01, 0x2C, 0xBC, 0x0D},
                                {{"RX: 32 03 02 01 2C BC 0D ", kBlue}}},
                      ReplyCase{"ExceptionReply",
                                {0x32, 0x83, 0x02, 0x30, 0xFE},
                                {{"RX: 32 83 02 30 FE ", kBlue}, {"Error: 02", kDarkRed}}},
                      ReplyCase{
                          "AlteredCrc",
                          {0x32, 0x03, 0x02, 0x01, 0x2C, 0xBC, 0x0E},
                          {{"RX: 32 03 02 01 2C BC 0E ", kBlue}, {"Error: FFFFFFFF", kDarkRed}}},
                      ReplyCase{"ShortFrame",
                                {0x32, 0x03, 0x02, 0x01},
                                {{"RX: 32 03 02 01 ", kBlue}, {"Error: FFFFFFFF", kDarkRed}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LinkWindow, FailedStatusCallTakesTheLinkDownAndReadsNothing)
{
    Connect();
    library.Receive({0x32, 0x03, 0x02, 0x01, 0x2C, 0xBC, 0x0D});
    library.Fail["GetStatus"] = qvr::FT_IO_ERROR;
    // Cleared so Called("Read") checks only the coming tick.
    library.Calls.clear();

    w().UsbTimerTimer();

    EXPECT_FALSE(w().Link()->IsOpen());
    EXPECT_EQ(w().PanelText(1), kLinkLost);
    EXPECT_FALSE(w().UsbTimer()->isActive());
    EXPECT_FALSE(library.Called("Read"));
    // All seven bytes are still waiting in the fake, so the receiver took none of them.
    EXPECT_EQ(library.Incoming.size(), 7u);
    EXPECT_EQ(w().Receiver().RxCount(), 0);
    EXPECT_TRUE(library.OpenHandles.empty());
}

// The port vanished between the status call and the read: nothing is
// appended that never arrived, and the link goes down as after a failed
// status call.
TEST_F(LinkWindow, FailedReadAppendsNothingAndTakesTheLinkDown)
{
    Connect();
    library.Receive({0x0D, 0x0A, 0x0D});
    library.Fail["Read"] = qvr::FT_IO_ERROR;

    // The read fails at the tick that finds the bytes. The further ticks would have ended a frame
    // if any bytes had been taken, yet no line appears.
    Ticks(4);

    EXPECT_FALSE(w().Link()->IsOpen());
    EXPECT_EQ(w().PanelText(1), kLinkLost);
    EXPECT_FALSE(w().UsbTimer()->isActive());
    EXPECT_EQ(w().Receiver().RxCount(), 0);
    EXPECT_TRUE(library.OpenHandles.empty());
    EXPECT_TRUE(LogLines(w()).empty());
}

// SetUp leaves the window reconnected after a disconnect that came while half a frame was
// buffered.
class TickWhileDown : public LinkWindow {
protected:
    // Half a frame received, one empty tick, then the link goes down.
    void SetUp() override
    {
        Connect();
        library.Receive({0x32, 0x03, 0x02});
        // The read followed by one empty tick gives a silence count of 1, with the frame still
        // open.
        Ticks(2);
        ASSERT_EQ(w().Receiver().SilenceTicks(), 1);
        w().ConnectButtonClick();
        ASSERT_FALSE(w().Link()->IsOpen());

        // Ticks while the link is down make no library call and log nothing.
        library.Calls.clear();
        Ticks(3);
        ASSERT_TRUE(library.Calls.empty());
        ASSERT_TRUE(LogLines(w()).empty());
        Connect();
    }
};

// The half frame from before the disconnect is gone: a whole reply after
// the reconnect decodes alone.
TEST_F(TickWhileDown, ANewConnectionStartsWithAnEmptyReceiveBuffer)
{
    // Both the byte count and the silence count start from zero after the reconnect.
    EXPECT_EQ(w().Receiver().RxCount(), 0);
    EXPECT_EQ(w().Receiver().SilenceTicks(), 0);
    library.Receive({0x32, 0x03, 0x02, 0x01, 0x2C, 0xBC, 0x0D});
    Ticks(3);
    EXPECT_EQ(LogLines(w()), (std::vector<LogLine>{{"RX: 32 03 02 01 2C BC 0D ", kBlue}}));
}

// --- Sending --------------------------------------------------------------------------------

TEST_F(LinkWindow, SentFrameIsWrittenAndLoggedInGreen)
{
    // Each SendFrame writes one frame in call order and logs the same bytes as a green TX line.
    Connect();
    w().SendFrame(50, 3, 0, 1, 0);
    w().SendFrame(51, 6, 10, 0, 2);

    ASSERT_EQ(library.Written.size(), 2u);
    EXPECT_EQ(library.Written[0],
              (std::vector<std::uint8_t>{0x32, 0x03, 0x00, 0x00, 0x00, 0x01, 0x81, 0xC9}));
    EXPECT_EQ(library.Written[1],
              (std::vector<std::uint8_t>{0x33, 0x06, 0x00, 0x0A, 0x00, 0x02, 0x2C, 0x1B}));
    EXPECT_EQ(LogLines(w()), (std::vector<LogLine>{{"TX: 32 03 00 00 00 01 81 C9 ", kGreen},
                                                   {"TX: 33 06 00 0A 00 02 2C 1B ", kGreen}}));
}

TEST_F(LinkWindow, RequestWhileDownIsLoggedButNotWritten)
{
    // With the link down the frame is still logged, but Write is never called and panel 1 stays
    // empty.
    w().SendFrame(50, 3, 0, 1, 0);

    EXPECT_FALSE(library.Called("Write"));
    EXPECT_EQ(LogLines(w()), (std::vector<LogLine>{{"TX: 32 03 00 00 00 01 81 C9 ", kGreen}}));
    EXPECT_EQ(w().PanelText(1), QString());
}

TEST_F(LinkWindow, FailedWriteTakesTheLinkDownAndStillLogs)
{
    Connect();
    // A failing Write drops the link, stops the timer and closes the handle, yet the TX line is
    // logged regardless.
    library.Fail["Write"] = qvr::FT_IO_ERROR;

    w().SendFrame(50, 3, 0, 1, 0);

    EXPECT_TRUE(library.Called("Write"));
    EXPECT_FALSE(w().Link()->IsOpen());
    EXPECT_EQ(w().PanelText(1), kLinkLost);
    EXPECT_FALSE(w().UsbTimer()->isActive());
    EXPECT_TRUE(library.OpenHandles.empty());
    EXPECT_EQ(LogLines(w()), (std::vector<LogLine>{{"TX: 32 03 00 00 00 01 81 C9 ", kGreen}}));
}

// --- Traffic log ----------------------------------------------------------------------------

TEST_F(LinkWindow, DoubleClickEmptiesTheLogAndTheNextLineStartsAfresh)
{
    Connect();
    // The exception reply gives an RX and an Error line, and the send adds a TX line, three in
    // all.
    library.Receive({0x32, 0x83, 0x02, 0x30, 0xFE});
    Ticks(3);
    w().SendFrame(50, 3, 0, 1, 0);
    ASSERT_EQ(LogLines(w()).size(), 3u);

    // A left double click on the viewport clears the whole log.
    QTest::mouseDClick(w().Form().UartLog->viewport(), Qt::LeftButton);
    EXPECT_TRUE(w().Form().UartLog->toPlainText().isEmpty());

    w().SendFrame(50, 3, 0, 1, 0);
    // The next line is the first block, with no empty line left over from the cleared log.
    EXPECT_EQ(LogLines(w()), (std::vector<LogLine>{{"TX: 32 03 00 00 00 01 81 C9 ", kGreen}}));
}

// Only the left button acts: a right-button double click leaves the log.
TEST_F(LinkWindow, RightButtonDoubleClickKeepsTheLog)
{
    w().SendFrame(50, 3, 0, 1, 0);
    QTest::mouseDClick(w().Form().UartLog->viewport(), Qt::RightButton);
    EXPECT_EQ(LogLines(w()).size(), 1u);
}

// New lines do not take over the operator's selection: the selected text and
// the colours of the lines already there stay, and the selection can be copied.
TEST_F(LinkWindow, SelectionInTheLogKeepsItsTextAndColours)
{
    w().SendFrame(50, 3, 0, 1, 0);
    w().AppendLogLine(QStringLiteral("Error: 02"), qvr::text::kErrorColor);
    // The cursor starts at the document start and is extended to the end of the first block,
    // selecting the whole TX line.
    QTextCursor selection(w().Form().UartLog->document());
    selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    w().Form().UartLog->setTextCursor(selection);

    // This append happens while the operator's selection is held.
    w().AppendLogLine(QStringLiteral("RX: 32 "), qvr::text::kRxColor);

    EXPECT_EQ(w().Form().UartLog->textCursor().selectedText(),
              QStringLiteral("TX: 32 03 00 00 00 01 81 C9 "));
    // The earlier lines keep their own colours after the append.
    EXPECT_EQ(LogLines(w()), (std::vector<LogLine>{{"TX: 32 03 00 00 00 01 81 C9 ", kGreen},
                                                   {"Error: 02", kDarkRed},
                                                   {"RX: 32 ", kBlue}}));
    // Copying puts the still-selected TX line on the clipboard.
    w().Form().UartLog->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("TX: 32 03 00 00 00 01 81 C9 "));
}

// Two lines a reading, all day: a full log that follows its newest line
// repaints only the lines scrolled in, not the whole view, and still shows
// the newest line at the bottom.
TEST_F(LinkWindow, NewLinesRepaintOnlyWhatScrollsIn)
{
    // Sums the area of every rectangle in each paint event on the viewport. Returning false lets
    // the painting itself go ahead.
    struct PaintedArea : QObject {
        long pixels = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                for (const QRect &r : static_cast<QPaintEvent *>(e)->region())
                    pixels += r.width() * r.height();
            return false;
        }
    } painted;
    w().show();
    // A hundred lines fill the log so that every new line scrolls the view.
    for (int i = 0; i < 100; ++i)
        w().SendFrame(50, 3, 0, 1, 0);
    // Flushes the paints from showing and filling before the filter is installed, so only the
    // readings' paints are counted.
    QApplication::processEvents();
    QWidget *view = w().Form().UartLog->viewport();
    view->installEventFilter(&painted);

    for (int reading = 0; reading < 10; ++reading) {
        w().AppendLogLine(QStringLiteral("RX: 32 03 02 01 2C BC 0D "), qvr::text::kRxColor);
        w().SendFrame(51, 3, 0, 1, 0);
        QApplication::processEvents();
    }

    // Ten readings under 10/3 of the view area means under a third of a view per reading;
    // repainting the whole view each time would give ten views. For a 300x200 viewport, viewArea
    // is 60000 and the bound is 200000 pixels.
    const long viewArea = static_cast<long>(view->width()) * view->height();
    EXPECT_GT(painted.pixels, 0);
    EXPECT_LT(painted.pixels, 10 * viewArea / 3);
    const QScrollBar *bar = w().Form().UartLog->verticalScrollBar();
    // The view still follows the newest line: the scroll bar is at its maximum.
    EXPECT_EQ(bar->value(), bar->maximum());
    const QTextBlock last = w().Form().UartLog->document()->lastBlock();
    EXPECT_EQ(last.text(), QStringLiteral("TX: 33 03 00 00 00 01 80 18 "));
    // cursorRect is in viewport coordinates, so a bottom within the viewport height means the last
    // line is fully visible.
    EXPECT_LE(w().Form().UartLog->cursorRect(QTextCursor(last)).bottom(), view->height());
}

TEST_F(LinkWindow, LogKeepsOnlyTheNewestLines)
{
    constexpr int kMax = TFMain::kUartLogMaxLines;
    static_assert(kMax >= 20000, "an operator must never notice the bound");
    // Writes ten lines more than the bound, with odd indices in blue and even ones in dark red.
    for (int i = 0; i < kMax + 10; ++i)
        w().AppendLogLine(QString::number(i), i % 2 ? QColor(24, 142, 214) : QColor(123, 40, 42));

    const QTextDocument *doc = w().Form().UartLog->document();
    // The ten oldest lines are dropped, so the first block reads "10" and the last reads kMax + 9.
    EXPECT_EQ(doc->blockCount(), kMax);
    EXPECT_EQ(doc->firstBlock().text(), QString::number(10));
    EXPECT_EQ(doc->lastBlock().text(), QString::number(kMax + 9));
    // The newest line keeps its colour after trimming. With kMax 20000, index 20009 is odd, so
    // blue is expected.
    EXPECT_EQ(doc->lastBlock().begin().fragment().charFormat().foreground().color().name(),
              (kMax + 9) % 2 ? kBlue : kDarkRed);
}

} // namespace
