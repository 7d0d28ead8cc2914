/*
 * Builds the generated form into this dialog, then titles it Connect.
 */
#include "chassis_dialog.h"

ChassisDialog::ChassisDialog(QWidget* parent) : QDialog(parent) {
    ui.setupUi(this);
    setWindowTitle(tr("Connect"));
}
