#pragma once

#include <QDialog>

#include "ui_chassis_dialog.h"

// The dialog behind the console's "Connect" button: a chassis selector, preset with one
// chassis by name and one by address, and "Scan". It only shows them; nothing connects from it.
class ChassisDialog : public QDialog {
    Q_OBJECT

public:
    explicit ChassisDialog(QWidget* parent);

private:
    Ui_ChassisDialog ui;
};
