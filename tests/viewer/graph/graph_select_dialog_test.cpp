// The channel selection dialog: its widgets, the moves between its lists driven by presses on a
// shown dialog, its response, and the names it emits turned into channel indices.
#include "graph_select_dialog.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graph_view_fixture.h"

namespace {

// Collects Qt's debug messages while it exists.
class DebugLog {
public:
    // Clears the shared list before installing, so each log starts empty, and keeps the previous
    // handler so it can be put back.
    DebugLog() {
        messages().clear();
        previous = qInstallMessageHandler(&DebugLog::handle);
    }
    // Puts the saved handler back, so capture ends with this object.
    ~DebugLog() { qInstallMessageHandler(previous); }
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    // A function-local static shared by every instance, so the messages can still be read after
    // the log is gone.
    static QStringList& messages() {
        static QStringList collected;
        return collected;
    }

private:
    // Keeps only debug-level messages; every other level is dropped here, not passed on.
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtDebugMsg) {
            messages().append(message);
        }
    }

    QtMessageHandler previous = nullptr;
};

// Item texts in row order.
QStringList texts(const QListWidget* list) {
    QStringList found;
    for (int row = 0; row < list->count(); ++row) {
        found.append(list->item(row)->text());
    }
    return found;
}

// Builds the texts "C0", "C1", … for comparison with the lists.
QStringList names(std::initializer_list<int> channels) {
    QStringList found;
    for (const int c : channels) {
        found.append(QString("C%1").arg(c));
    }
    return found;
}

class GraphSelectDialogTest : public testing::Test {
protected:
    // Builds a source with that many channels, and a dialog whose every sigResponse is copied into
    // responses. It then waits until the dialog is exposed so that mouse events reach it; a failed
    // wait returns only from open.
    void open(int channels) {
        source = std::make_shared<TestDataSource>(namedChannels(channels));
        dialog = std::make_unique<GraphSelectDialog>(source);
        QObject::connect(dialog.get(), &GraphSelectDialog::sigResponse,
                         [this](QStringList& list) { responses.append(list); });
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    // Looks a widget up by object name; the result is null when there is none.
    QListWidget* list(const char* name) { return dialog->findChild<QListWidget*>(name); }
    QPushButton* button(const char* name) { return dialog->findChild<QPushButton*>(name); }
    QListWidget* from() { return list("from_list"); }
    QListWidget* to() { return list("to_list"); }
    // A press and its release; the press alone acts.
    void press(const char* name) {
        // The release is skipped when the press has hidden the widget, as a press on graph_button
        // can.
        QPushButton* b = button(name);
        QTest::mousePress(b, Qt::LeftButton);
        if (b->isVisible()) {
            QTest::mouseRelease(b, Qt::LeftButton);
        }
    }
    // Toggles an entry's selection with a plain click, as a user picks entries.
    static void pick(QListWidget* list, const QString& text) {
        // Requires exactly one entry with this text before clicking it.
        const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << text.toStdString();
        // Clicks the centre of the entry's rectangle inside the list's viewport, where mouse
        // events are taken.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(found.front()).center());
    }
    // Moves the named entries to the right, one press each, in this order.
    void choose(std::initializer_list<int> channels) {
        // from_list is multi-selection and opens with every entry selected, so the selection is
        // cleared first and only channel c moves.
        for (const int c : channels) {
            from()->clearSelection();
            pick(from(), QString("C%1").arg(c));
            press("to_button");
        }
    }
    // Moves the named entries back to the left, one press each, in this order.
    void giveBack(std::initializer_list<int> channels) {
        // to_list is single-selection, so a click replaces the previous selection and needs no
        // clearing.
        for (const int c : channels) {
            pick(to(), QString("C%1").arg(c));
            press("from_button");
        }
    }

    std::shared_ptr<TestDataSource> source;
    std::unique_ptr<GraphSelectDialog> dialog;
    // Every emitted list, in emission order.
    QList<QStringList> responses;
};

// Exercises the generated form on a bare QDialog, with no GraphSelectDialog involved.
TEST(GraphSelectDialogUi, SetupBuildsTheNamedWidgets) {
    QDialog dialog;
    Ui_GraphSelectDialog ui;
    ui.setupUi(&dialog);
    EXPECT_EQ(dialog.objectName(), "GraphSelectDialog");
    EXPECT_EQ(dialog.size(), QSize(400, 266));
    EXPECT_EQ(dialog.windowTitle(), "Dialog");
    EXPECT_EQ(dialog.layout(), ui.verticalLayout);

    // Each widget and layout paired with the object name it must carry.
    const std::pair<QObject*, const char*> named[] = {
        {ui.verticalLayout, "verticalLayout"},
        {ui.horizontalLayout, "horizontalLayout"},
        {ui.from_list, "from_list"},
        {ui.verticalLayout_2, "verticalLayout_2"},
        {ui.to_button, "to_button"},
        {ui.from_button, "from_button"},
        {ui.to_list, "to_list"},
        {ui.horizontalLayout_2, "horizontalLayout_2"},
        {ui.graph_button, "graph_button"},
    };
    for (const auto& [object, name] : named) {
        EXPECT_EQ(object->objectName(), name);
    }
    EXPECT_EQ(ui.to_button->text(), "-->");
    EXPECT_EQ(ui.from_button->text(), "<--");
    EXPECT_EQ(ui.graph_button->text(), "Graph");
    EXPECT_EQ(ui.from_list->selectionMode(), QAbstractItemView::MultiSelection);
    EXPECT_EQ(ui.to_list->selectionMode(), QAbstractItemView::SingleSelection);

    // Lists either side of the button column, "Graph" at the right under them, the spacers.
    ASSERT_EQ(ui.horizontalLayout->count(), 3);
    EXPECT_EQ(ui.horizontalLayout->itemAt(0)->widget(), ui.from_list);
    EXPECT_EQ(ui.horizontalLayout->itemAt(1)->layout(), ui.verticalLayout_2);
    EXPECT_EQ(ui.horizontalLayout->itemAt(2)->widget(), ui.to_list);
    ASSERT_EQ(ui.verticalLayout_2->count(), 3);
    EXPECT_EQ(ui.verticalLayout_2->itemAt(0)->widget(), ui.to_button);
    EXPECT_EQ(ui.verticalLayout_2->itemAt(1)->widget(), ui.from_button);
    EXPECT_EQ(ui.verticalLayout_2->itemAt(2)->spacerItem(), ui.verticalSpacer);
    ASSERT_EQ(ui.horizontalLayout_2->count(), 2);
    EXPECT_EQ(ui.horizontalLayout_2->itemAt(0)->spacerItem(), ui.horizontalSpacer);
    EXPECT_EQ(ui.horizontalLayout_2->itemAt(1)->widget(), ui.graph_button);
    ASSERT_EQ(ui.verticalLayout->count(), 3);
    EXPECT_EQ(ui.verticalLayout->itemAt(0)->layout(), ui.horizontalLayout);
    EXPECT_EQ(ui.verticalLayout->itemAt(1)->layout(), ui.horizontalLayout_2);
    EXPECT_EQ(ui.verticalLayout->itemAt(2)->spacerItem(), ui.verticalSpacer_2);
    EXPECT_EQ(ui.horizontalSpacer->sizeHint(), QSize(40, 20));
    EXPECT_EQ(ui.horizontalSpacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(ui.verticalSpacer_2->sizeHint(), QSize(20, 40));
    EXPECT_EQ(ui.verticalSpacer_2->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);

    // setupUi leaves an object name already set on the dialog as it is.
    QDialog namedDialog;
    namedDialog.setObjectName("mine");
    Ui_GraphSelectDialog other;
    other.setupUi(&namedDialog);
    EXPECT_EQ(namedDialog.objectName(), "mine");
}

// The move happens on the press; the release that follows moves nothing more.
TEST_F(GraphSelectDialogTest, ToRightAfterOpeningMovesEveryChannel) {
    open(5);
    EXPECT_EQ(dialog->windowTitle(), "Graph Select");
    EXPECT_EQ(texts(from()), names({0, 1, 2, 3, 4}));
    EXPECT_EQ(from()->selectedItems().size(), 5);
    EXPECT_EQ(to()->count(), 0);
    EXPECT_FALSE(button("graph_button")->isEnabled());

    QTest::mousePress(button("to_button"), Qt::LeftButton);
    EXPECT_EQ(from()->count(), 0);
    EXPECT_EQ(texts(to()), names({0, 1, 2, 3, 4}));
    EXPECT_TRUE(button("graph_button")->isEnabled());
    QTest::mouseRelease(button("to_button"), Qt::LeftButton);
    EXPECT_EQ(to()->count(), 5);
}

// With nothing selected a press moves nothing. After one channel is chosen, closing still rejects
// and emits no response.
TEST_F(GraphSelectDialogTest, NothingSelectedMovesNothingAndClosingEmitsNothing) {
    open(3);
    from()->clearSelection();
    press("to_button");
    EXPECT_EQ(texts(from()), names({0, 1, 2}));
    EXPECT_EQ(to()->count(), 0);
    EXPECT_FALSE(button("graph_button")->isEnabled());

    choose({1});
    dialog->close();
    EXPECT_TRUE(responses.empty());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

// Runs the dialog through exec. The zero-delay timer fires inside exec's event loop, and the
// second timer rejects after ten seconds if Graph never ends it. The log expects one "Adding" line
// per chosen channel.
TEST_F(GraphSelectDialogTest, GraphEmitsTheChosenNamesInListOrderAndAccepts) {
    open(6);
    const DebugLog log;
    // Picked while the dialog runs modally, as the console runs it.
    QTimer::singleShot(0, dialog.get(), [&] {
        choose({5, 1, 3});
        press("graph_button");
    });
    QTimer::singleShot(10000, dialog.get(), [&] { dialog->reject(); });  // never hang
    const int result = dialog->exec();

    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(responses.front(), names({5, 1, 3}));
    EXPECT_EQ(DebugLog::messages(), QStringList({"Adding", "Adding", "Adding"}));
}

// Entries moved back rejoin the left list in channel order (3, 0, 4 give C0 C3 C4), while the
// right list keeps press order (4 then 2 give C4 C2).
TEST_F(GraphSelectDialogTest, FromPutsEntriesBackInChannelOrder) {
    open(5);
    press("to_button");
    giveBack({3, 0, 4});
    EXPECT_EQ(texts(from()), names({0, 3, 4}));
    EXPECT_EQ(texts(to()), names({1, 2}));
    EXPECT_TRUE(button("graph_button")->isEnabled());

    giveBack({2, 1});
    EXPECT_EQ(texts(from()), names({0, 1, 2, 3, 4}));
    EXPECT_EQ(to()->count(), 0);
    EXPECT_FALSE(button("graph_button")->isEnabled());
    // Back in the list, the entries move right again in their new order.
    choose({4, 2});
    EXPECT_EQ(texts(to()), names({4, 2}));
}

// With no channels, both lists stay empty and presses change nothing.
TEST_F(GraphSelectDialogTest, SourceWithoutChannelsGivesEmptyListsAndNoGraph) {
    open(0);
    EXPECT_EQ(from()->count(), 0);
    EXPECT_EQ(to()->count(), 0);
    EXPECT_FALSE(button("graph_button")->isEnabled());
    press("to_button");
    press("from_button");
    EXPECT_EQ(to()->count(), 0);
    EXPECT_FALSE(button("graph_button")->isEnabled());
}

// One parameter set: a case name, the source's channel names, the chosen names, the indices
// expected and the text expected on stderr.
struct IndicesCase {
    const char* name;
    std::vector<std::string> sourceNames;
    QStringList chosen;
    std::vector<int> indices;
    std::string errors;
};

class GraphChannelIndicesTest : public testing::TestWithParam<IndicesCase> {};

TEST_P(GraphChannelIndicesTest, NamesBecomeIndicesInTheirOrder) {
    const IndicesCase& c = GetParam();
    std::vector<TestChannel> channels;
    for (const auto& name : c.sourceNames) {
        channels.push_back({name, 50, 1.0f, {}});
    }
    TestDataSource source(channels);
    // Captures what channelIndices writes to stderr, so its messages can be compared.
    CapturedOutput err(CapturedOutput::Err);
    EXPECT_EQ(channelIndices(source, c.chosen), c.indices);
    EXPECT_EQ(err.take(), c.errors);
}

// Each chosen name takes the next unused channel with that name. In SharedNameTakesTheNextChannel,
// "A" three times over A, B, A yields 0 and 2, and the third use reports that no channel named A
// is left.
INSTANTIATE_TEST_SUITE_P(
    Cases, GraphChannelIndicesTest,
    testing::Values(
        IndicesCase{"ChosenOrder", {"A", "B", "C", "D"}, {"D", "A", "C"}, {3, 0, 2}, ""},
        IndicesCase{"UnknownSkipped", {"A", "B"}, {"X", "B"}, {1}, "No channel named X\n"},
        IndicesCase{"SharedNameTakesTheNextChannel",
                    {"A", "B", "A"},
                    {"A", "A", "A"},
                    {0, 2},
                    "No channel named A\n"},
        IndicesCase{"NothingChosen", {"A"}, {}, {}, ""}),
    caseName<IndicesCase>);

}  // namespace
