#pragma once

#include <QDialog>
#include <QStringList>
#include <memory>
#include <vector>

#include "ui_graph_select_dialog.h"

class DataSource;

// Lets the user pick channels of a data source for a new graph: every channel is listed on the
// left, "-->" moves the selected ones to the right, "<--" moves them back, and "Graph" hands the
// names on the right, top to bottom, to whoever opened the dialog and accepts it.
class GraphSelectDialog : public QDialog {
    Q_OBJECT

public:
    explicit GraphSelectDialog(std::shared_ptr<DataSource> source, QWidget* parent = nullptr);

    // "Graph" is enabled exactly when something is chosen.
    void checkButtons();

Q_SIGNALS:
    void sigResponse(QStringList& list);

private Q_SLOTS:
    void handleToButton();
    void handleGraphButton();
    void handleFromButton();

private:
    Ui_GraphSelectDialog ui;
};

// The source's indices of the named channels, in the order of the names, for a graph of the
// chosen channels. A name the source does not have is left out with a line on standard error;
// a name that several channels carry takes the first of them not taken by an earlier name. An
// empty result means none was found (a graph given it would show every channel).
std::vector<int> channelIndices(DataSource& source, const QStringList& names);
