#include "graph_select_dialog.h"

#include <QDebug>
#include <QListWidgetItem>
#include <string>

#include "data_source.h"
#include "log_line.h"

namespace {

// Each entry carries its channel's index, so that "<--" can put it back in channel order.
constexpr int CHANNEL_ROLE = Qt::UserRole;

int channelOf(const QListWidgetItem* item) {
    return item->data(CHANNEL_ROLE).toInt();
}

// Appends a new entry with the text and channel of `item` to `list`, then deletes `item`.
void moveEntry(QListWidgetItem* item, QListWidget* list, int row) {
    auto* moved = new QListWidgetItem(item->text());
    moved->setData(CHANNEL_ROLE, item->data(CHANNEL_ROLE));
    list->insertItem(row, moved);
    delete item;
}

}  // namespace

GraphSelectDialog::GraphSelectDialog(std::shared_ptr<DataSource> source, QWidget* parent)
    : QDialog(parent) {
    ui.setupUi(this);
    setWindowTitle("Graph Select");
    ui.graph_button->setEnabled(false);
    // The press, not the click, moves and hands over.
    connect(ui.to_button, &QPushButton::pressed, this, &GraphSelectDialog::handleToButton);
    connect(ui.from_button, &QPushButton::pressed, this, &GraphSelectDialog::handleFromButton);
    connect(ui.graph_button, &QPushButton::pressed, this, &GraphSelectDialog::handleGraphButton);
    const int channels = source ? source->GetNumChannels() : 0;
    for (int c = 0; c < channels; ++c) {
        auto* item = new QListWidgetItem(QString::fromStdString(source->GetChannelName(c)));
        item->setData(CHANNEL_ROLE, c);
        ui.from_list->addItem(item);
    }
    ui.from_list->selectAll();
}

void GraphSelectDialog::checkButtons() {
    ui.graph_button->setEnabled(ui.to_list->count() > 0);
}

void GraphSelectDialog::handleToButton() {
    // In the order of the selection, so that clicking entries one by one sets the graph's order.
    for (QListWidgetItem* item : ui.from_list->selectedItems()) {
        moveEntry(item, ui.to_list, ui.to_list->count());
    }
    checkButtons();
}

void GraphSelectDialog::handleFromButton() {
    for (QListWidgetItem* item : ui.to_list->selectedItems()) {
        int row = 0;
        while (row < ui.from_list->count() &&
               channelOf(ui.from_list->item(row)) < channelOf(item)) {
            ++row;
        }
        moveEntry(item, ui.from_list, row);
    }
    checkButtons();
}

void GraphSelectDialog::handleGraphButton() {
    QStringList list;
    for (int row = 0; row < ui.to_list->count(); ++row) {
        qDebug() << "Adding";
        list.append(ui.to_list->item(row)->text());
    }
    Q_EMIT sigResponse(list);
    // done() rather than close(): closing a visible dialog rejects it.
    done(QDialog::Accepted);
}

std::vector<int> channelIndices(DataSource& source, const QStringList& names) {
    const int channels = source.GetNumChannels();
    std::vector<std::string> channelNames;
    channelNames.reserve(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        channelNames.push_back(source.GetChannelName(c));
    }
    std::vector<bool> taken(channelNames.size(), false);
    std::vector<int> indices;
    for (const QString& name : names) {
        const std::string wanted = name.toStdString();
        bool found = false;
        for (std::size_t c = 0; c < channelNames.size() && !found; ++c) {
            if (!taken[c] && channelNames[c] == wanted) {
                taken[c] = true;
                indices.push_back(static_cast<int>(c));
                found = true;
            }
        }
        if (!found) {
            errLine("No channel named " + wanted);
        }
    }
    return indices;
}
