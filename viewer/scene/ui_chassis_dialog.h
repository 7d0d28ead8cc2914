/*
 * Builds the chassis dialog's widgets. setupUi creates a combo box and a Scan button in a top row,
 * held apart by an expanding spacer, and puts an expanding vertical spacer below that row. It then
 * calls retranslateUi to set every visible text. The combo box gets two empty items in setupUi,
 * and only retranslateUi fills their texts. So setupUi must run first, and the number of items
 * must match the indices set there.
 */
#pragma once

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

// The widgets of the chassis dialog: the chassis selector and "Scan" in one row at the top.
class Ui_ChassisDialog {
public:
    // Filled by setupUi; the widgets are children of the dialog, and the spacers belong to the
    // layouts that hold them.
    QVBoxLayout* verticalLayout = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QComboBox* chassisSelect = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QPushButton* scanButton = nullptr;
    QSpacerItem* verticalSpacer = nullptr;

    void setupUi(QDialog* dialog) {
        // A name set on the dialog before setupUi is kept.
        if (dialog->objectName().isEmpty()) {
            dialog->setObjectName("ChassisDialog");
        }
        // While shown, blocks input to every other window of the application.
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->resize(495, 303);
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName("verticalLayout");
        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setObjectName("horizontalLayout");
        chassisSelect = new QComboBox(dialog);
        chassisSelect->addItem(QString());
        chassisSelect->addItem(QString());
        chassisSelect->setObjectName("chassisSelect");
        horizontalLayout->addWidget(chassisSelect);
        horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        horizontalLayout->addItem(horizontalSpacer);
        scanButton = new QPushButton(dialog);
        scanButton->setObjectName("scanButton");
        horizontalLayout->addWidget(scanButton);
        verticalLayout->addLayout(horizontalLayout);

        verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
        verticalLayout->addItem(verticalSpacer);

        retranslateUi(dialog);
    }

    void retranslateUi(QDialog* dialog) {
        // Sets the window title, both item texts and the button text; it can run again to change
        // them.
        dialog->setWindowTitle(QCoreApplication::translate("ChassisDialog", "Dialog", nullptr));
        chassisSelect->setItemText(
            0, QCoreApplication::translate("ChassisDialog", "Zaravi Vud", nullptr));
        chassisSelect->setItemText(
            1, QCoreApplication::translate("ChassisDialog", "192.168.1.2", nullptr));
        scanButton->setText(QCoreApplication::translate("ChassisDialog", "Scan", nullptr));
    }
};
