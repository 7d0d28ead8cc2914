// The chassis dialog's form: its named widgets, texts, size and modality, and a "Scan" that
// changes nothing.
#include "chassis_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSet>
#include <QSpacerItem>
#include <QTest>
#include <utility>

namespace {

// Collects every item text of a combo box in index order, so a test can compare the whole list at
// once.
QStringList items(const QComboBox* box) {
    QStringList found;
    for (int i = 0; i < box->count(); ++i) {
        found.append(box->itemText(i));
    }
    return found;
}

// The form is built onto a plain QDialog rather than a ChassisDialog, so these checks see only
// what setupUi sets.
TEST(ChassisDialogUi, SetupBuildsTheNamedWidgetsInTheirLayouts) {
    QDialog dialog;
    Ui_ChassisDialog ui;
    ui.setupUi(&dialog);
    EXPECT_EQ(dialog.objectName(), "ChassisDialog");
    EXPECT_EQ(dialog.windowTitle(), "Dialog");
    EXPECT_EQ(dialog.size(), QSize(495, 303));
    EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(dialog.layout(), ui.verticalLayout);

    // Each pointer the form exposes must carry its own object name, since the next test finds the
    // selector and the button by name.
    const std::pair<QObject*, const char*> named[] = {
        {ui.verticalLayout, "verticalLayout"},
        {ui.horizontalLayout, "horizontalLayout"},
        {ui.chassisSelect, "chassisSelect"},
        {ui.scanButton, "scanButton"},
    };
    for (const auto& [object, name] : named) {
        EXPECT_EQ(object->objectName(), name);
    }
    // The selector starts with exactly these two entries, in this order.
    EXPECT_EQ(items(ui.chassisSelect), QStringList({"Zaravi Vud", "192.168.1.2"}));
    EXPECT_EQ(ui.scanButton->text(), "Scan");

    // Selector, spacer, "Scan" in one row; that row, then a spacer, down the dialog.
    ASSERT_EQ(ui.horizontalLayout->count(), 3);
    EXPECT_EQ(ui.horizontalLayout->itemAt(0)->widget(), ui.chassisSelect);
    EXPECT_EQ(ui.horizontalLayout->itemAt(1)->spacerItem(), ui.horizontalSpacer);
    EXPECT_EQ(ui.horizontalLayout->itemAt(2)->widget(), ui.scanButton);
    ASSERT_EQ(ui.verticalLayout->count(), 2);
    // The row sits in the top layout as a nested layout, not as a widget, so itemAt(0)->layout()
    // is the row itself.
    EXPECT_EQ(ui.verticalLayout->itemAt(0)->layout(), ui.horizontalLayout);
    EXPECT_EQ(ui.verticalLayout->itemAt(1)->spacerItem(), ui.verticalSpacer);
    // The horizontal spacer grows sideways and pushes "Scan" to the right edge, while the vertical
    // one grows downward and keeps the row at the top.
    EXPECT_EQ(ui.horizontalSpacer->sizeHint(), QSize(40, 20));
    EXPECT_EQ(ui.horizontalSpacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(ui.horizontalSpacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    EXPECT_EQ(ui.verticalSpacer->sizeHint(), QSize(20, 40));
    EXPECT_EQ(ui.verticalSpacer->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    EXPECT_EQ(ui.verticalSpacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
}

// The dialog is created on the heap with a stack parent, which deletes it at the end of the test;
// its title, "Connect", differs from the form's "Dialog".
TEST(ChassisDialog, IsTitledConnectAndScanChangesNothing) {
    QWidget parent;
    auto* dialog = new ChassisDialog(&parent);
    EXPECT_EQ(dialog->parent(), &parent);
    // It is still a separate window even though it has a parent.
    EXPECT_TRUE(dialog->isWindow());
    EXPECT_EQ(dialog->windowTitle(), "Connect");
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(dialog->size(), QSize(495, 303));

    auto* select = dialog->findChild<QComboBox*>("chassisSelect");
    ASSERT_NE(select, nullptr);
    // Top-level windows are kept as a set before "Scan", so order does not matter; comparing the
    // set afterwards shows that neither the click nor the change of selection opened or closed a
    // window.
    const QWidgetList windows = QApplication::topLevelWidgets();
    const QSet<QWidget*> before(windows.begin(), windows.end());
    QTest::mouseClick(dialog->findChild<QPushButton*>("scanButton"), Qt::LeftButton);
    select->setCurrentIndex(1);
    // Lets any queued reaction to the click or the index change run before the checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(items(select), QStringList({"Zaravi Vud", "192.168.1.2"}));
    const QWidgetList windowsAfter = QApplication::topLevelWidgets();
    EXPECT_EQ(QSet<QWidget*>(windowsAfter.begin(), windowsAfter.end()), before);
}

}  // namespace
