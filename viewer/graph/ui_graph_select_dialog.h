/*
 * Builds the channel selection layout inside a given QDialog and keeps pointers to its parts for
 * the dialog's own code. setupUi stacks three things: a row holding the source list, a column with
 * the two move buttons, and the target list; then a row with the Graph button; then a spacer. It
 * ends by calling retranslateUi, which dereferences the buttons and so must not run before
 * setupUi.
 */
#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

// The widgets of the channel selection dialog: the channels on the left, the chosen ones on the
// right, the move buttons between them and "Graph" below.
class Ui_GraphSelectDialog {
public:
    // Every pointer is null until setupUi runs; the dialog and its layouts own what they point to
    // through Qt parenting, not this object.
    QVBoxLayout* verticalLayout = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QListWidget* from_list = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QPushButton* to_button = nullptr;
    QPushButton* from_button = nullptr;
    QSpacerItem* verticalSpacer = nullptr;
    QListWidget* to_list = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QPushButton* graph_button = nullptr;
    QSpacerItem* verticalSpacer_2 = nullptr;

    void setupUi(QDialog* dialog) {
        // A name the caller already set is kept, and only an unnamed dialog gets this default.
        if (dialog->objectName().isEmpty()) {
            dialog->setObjectName("GraphSelectDialog");
        }
        dialog->resize(400, 266);
        // Passing the dialog as parent installs this layout as the dialog's top-level layout; the
        // nested layouts are created without a parent and take one when they are added.
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName("verticalLayout");
        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setObjectName("horizontalLayout");
        from_list = new QListWidget(dialog);
        from_list->setObjectName("from_list");
        // Each click toggles an entry, so that many channels are picked without a modifier.
        from_list->setSelectionMode(QAbstractItemView::MultiSelection);
        horizontalLayout->addWidget(from_list);

        verticalLayout_2 = new QVBoxLayout();
        verticalLayout_2->setObjectName("verticalLayout_2");
        to_button = new QPushButton(dialog);
        to_button->setObjectName("to_button");
        verticalLayout_2->addWidget(to_button);
        from_button = new QPushButton(dialog);
        from_button->setObjectName("from_button");
        verticalLayout_2->addWidget(from_button);
        // The expanding spacer under the two buttons keeps them at the top of their column instead
        // of spreading them over the list height.
        verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
        verticalLayout_2->addItem(verticalSpacer);
        horizontalLayout->addLayout(verticalLayout_2);

        to_list = new QListWidget(dialog);
        to_list->setObjectName("to_list");
        to_list->setSelectionMode(QAbstractItemView::SingleSelection);
        horizontalLayout->addWidget(to_list);
        verticalLayout->addLayout(horizontalLayout);

        horizontalLayout_2 = new QHBoxLayout();
        horizontalLayout_2->setObjectName("horizontalLayout_2");
        // The expanding spacer before graph_button pushes the button to the right end of its row.
        horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        horizontalLayout_2->addItem(horizontalSpacer);
        graph_button = new QPushButton(dialog);
        graph_button->setObjectName("graph_button");
        horizontalLayout_2->addWidget(graph_button);
        verticalLayout->addLayout(horizontalLayout_2);

        verticalSpacer_2 = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
        verticalLayout->addItem(verticalSpacer_2);

        retranslateUi(dialog);
    }

    // Every visible text goes through translate under the GraphSelectDialog context, so calling
    // this again after a translator changes refreshes the texts.
    void retranslateUi(QDialog* dialog) {
        dialog->setWindowTitle(QCoreApplication::translate("GraphSelectDialog", "Dialog", nullptr));
        to_button->setText(QCoreApplication::translate("GraphSelectDialog", "-->", nullptr));
        from_button->setText(QCoreApplication::translate("GraphSelectDialog", "<--", nullptr));
        graph_button->setText(QCoreApplication::translate("GraphSelectDialog", "Graph", nullptr));
    }
};
