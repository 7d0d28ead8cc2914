/*
 * Builds a top-level window around a GraphView showing chosen channels of a shared DataSource: a
 * logo row, the view, and one control row beneath it. The controls act on either the view
 * (scaling, spacing, pause, time scale, spectrum settings) or the source (filter family, order,
 * corners, line frequency). Filter on/off goes through sigSetFilter, while the other source
 * settings are called directly. When the source reports data, the scaling choices are rebuilt from
 * the channels' data types and the view is started. The view's reset request passes through the
 * dialog, which updates its own controls before sending the reset back.
 */
#include "graph_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "data_source.h"
#include "graph_scale.h"
#include "graph_view.h"
#include "log_line.h"
#include "view_surface_format.h"
#include "vt_fft.h"

namespace {

constexpr int CONTROL_GAP = 15;  // pixels between the groups of the control row
constexpr int MAX_CORNER_HZ = 300;

// The largest whole corner frequency below half the sample rate, at most 300 Hz: the filter
// stages refuse anything at or above half the rate.
int highestCornerHz(double rate) {
    const double half = rate / 2.0;
    // The negated test also catches a rate that is not a number. For example, rate 2 gives half 1
    // and returns 1.
    if (!(half > 1.0)) {
        return 1;  // no corner is possible; the box keeps its lowest value
    }
    // For example, rate 1000 gives min(300, 499) = 300. Rate 250 gives 124, below the half rate of
    // 125, and rate 251 gives ceil(125.5) - 1 = 125.
    return static_cast<int>(std::min(static_cast<double>(MAX_CORNER_HZ), std::ceil(half) - 1.0));
}

std::string formatted(float value) {
    std::ostringstream text;
    // A float such as 0.1f is therefore shown as 0.1 rather than with all its binary digits.
    text << value;  // the stream's default: six significant digits
    return text.str();
}

QFrame* makeGroupFrame() {
    auto* frame = new QFrame();
    frame->setFrameShape(QFrame::NoFrame);
    // A Maximum horizontal policy keeps each group no wider than its contents; the expanding
    // spacer at the end of the row takes the remaining width.
    frame->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    return frame;
}

QHBoxLayout* makeGroupLayout(QFrame* frame) {
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    return layout;
}

}  // namespace

GraphDialog::GraphDialog(std::shared_ptr<DataSource> source, std::vector<int> channels)
    : QDialog(nullptr, Qt::Window), dataSource(std::move(source)) {
    GraphViewConfig config;
    config.type = Sweep;
    config.divisions = 10;
    config.timeDivisions = 10;
    config.scaleByDataType = true;
    graphView = new GraphView(config, dataSource, std::move(channels));
    graphView->setFormat(viewSurfaceFormat());

    // The data types offered for scaling are known only once the source signals data, so the combo
    // stays empty until handleDataReady fills it.
    connect(dataSource.get(), &DataSource::sigDataReady, this, &GraphDialog::handleDataReady);
    connect(this, &GraphDialog::sigSetFilter, dataSource.get(), &DataSource::SetFilter);
    connect(graphView, &GraphView::sigResetRequested, this, &GraphDialog::handleSigReset);
    connect(this, &GraphDialog::sigDoPause, graphView, &GraphView::SetPaused);
    connect(this, &GraphDialog::sigResetRequested, graphView, &GraphView::resetGraph);
    graphView->setFocusPolicy(Qt::TabFocus);
    graphView->setMinimumSize(640, 400);

    auto* logoRow = new QHBoxLayout();
    logoRow->setContentsMargins(9, 9, 9, 9);
    auto* logo = new QLabel();
    logo->setPixmap(QPixmap(":/images/logo.png"));
    logo->setScaledContents(true);
    logo->setMaximumSize(152, 32);
    logo->setToolTip("Veltrane Medical");
    logoRow->addWidget(logo);
    logoRow->addStretch();

    // The corner limit is computed once from the rate at construction time and caps both spin
    // boxes.
    const int highestCorner = highestCornerHz(dataSource->GetSampleRate());
    auto* controls = new QHBoxLayout();
    controlRow = controls;
    controls->setContentsMargins(6, 0, 6, 0);
    controls->setSpacing(6);

    scalingCombo = new QComboBox();
    scalingCombo->setObjectName("scalingCombo");
    // Connected while still empty, so the handler's range check must tolerate indexes with no
    // matching data type.
    connect(scalingCombo, &QComboBox::currentIndexChanged, this,
            &GraphDialog::handleScalingIndexChanged);
    controls->addWidget(scalingCombo);
    scalingEdit = new QLineEdit();
    scalingEdit->setObjectName("scalingEdit");
    scalingEdit->setFixedWidth(35);
    connect(scalingEdit, &QLineEdit::returnPressed, this, &GraphDialog::handleScalingReturn);
    controls->addWidget(scalingEdit);
    controls->addWidget(new QLabel("Scaling"));
    decreaseScalingButton = makeStepButton("-");
    decreaseScalingButton->setObjectName("decreaseScalingButton");
    connect(decreaseScalingButton, &QPushButton::clicked, this,
            &GraphDialog::handleDecreaseScalingButton);
    controls->addWidget(decreaseScalingButton);
    increaseScalingButton = makeStepButton("+");
    increaseScalingButton->setObjectName("increaseScalingButton");
    connect(increaseScalingButton, &QPushButton::clicked, this,
            &GraphDialog::handleIncreaseScalingButton);
    controls->addWidget(increaseScalingButton);
    controls->addWidget(new QLabel("Spacing"));
    decreaseSpacingButton = makeStepButton("-");
    decreaseSpacingButton->setObjectName("decreaseSpacingButton");
    connect(decreaseSpacingButton, &QPushButton::clicked, this,
            &GraphDialog::handleDecreaseSpacingButton);
    controls->addWidget(decreaseSpacingButton);
    increaseSpacingButton = makeStepButton("+");
    increaseSpacingButton->setObjectName("increaseSpacingButton");
    connect(increaseSpacingButton, &QPushButton::clicked, this,
            &GraphDialog::handleIncreaseSpacingButton);
    controls->addWidget(increaseSpacingButton);
    controls->addSpacing(CONTROL_GAP);

    // Connected before the items are added: adding them sets the source's family and order.
    filterModeCombo = new QComboBox();
    filterModeCombo->setObjectName("filterModeCombo");
    connect(filterModeCombo, &QComboBox::currentIndexChanged, this,
            &GraphDialog::handleFilterModeChanged);
    for (const auto& name : filterNames) {
        filterModeCombo->addItem(QString::fromStdString(name));
    }
    controls->addWidget(filterModeCombo);
    filterOrderCombo = new QComboBox();
    filterOrderCombo->setObjectName("filterOrderCombo");
    connect(filterOrderCombo, &QComboBox::currentIndexChanged, this,
            &GraphDialog::handleFilterOrderChanged);
    for (int order = 1; order <= 6; ++order) {
        filterOrderCombo->addItem(QString::number(order));
    }
    // Adding the first item already selects index 0, which sets order 1 on the source. This call
    // then selects the fourth item, which sets order 4.
    filterOrderCombo->setCurrentIndex(3);
    controls->addWidget(filterOrderCombo);
    controls->addSpacing(CONTROL_GAP);

    lineFreqCombo = new QComboBox();
    lineFreqCombo->setObjectName("lineFreqCombo");
    lineFreqCombo->addItem("50Hz");
    lineFreqCombo->addItem("60Hz");
    connect(lineFreqCombo, &QComboBox::currentIndexChanged, this,
            &GraphDialog::handleLineFilterFreqChanged);
    // The first item was added before the connection, so index 0 is selected without telling the
    // source. Only a source at 60 Hz changes the selection, which reports that same frequency
    // back. Any other value shows 50Hz and leaves the source unchanged.
    lineFreqCombo->setCurrentIndex(dataSource->GetLineFreq() == 60 ? 1 : 0);
    controls->addWidget(lineFreqCombo);
    auto* lineFilterCheck = new QCheckBox("Enable Line Freq Filter");
    lineFilterCheck->setObjectName("lineFreqCheck");
    connect(lineFilterCheck, &QCheckBox::toggled, this,
            [this](bool on) { Q_EMIT sigSetFilter(on, LineFreq); });
    controls->addWidget(lineFilterCheck);
    controls->addSpacing(CONTROL_GAP);

    controls->addWidget(new QLabel("Low pass"));
    lowPassCheck = new QCheckBox("Enable");
    lowPassCheck->setObjectName("lowPassCheck");
    connect(lowPassCheck, &QCheckBox::toggled, this, &GraphDialog::handleLPFilterToggled);
    controls->addWidget(lowPassCheck);
    lowPassSpin = new QSpinBox();
    lowPassSpin->setObjectName("lowPassSpin");
    lowPassSpin->setRange(1, highestCorner);
    // QSpinBox clamps the value to its range, so at low rates the default is the highest corner.
    // For example, rate 40 gives a range of 1 to 19, so the spin shows 19.
    lowPassSpin->setValue(30);
    controls->addWidget(lowPassSpin);
    controls->addSpacing(CONTROL_GAP);

    controls->addWidget(new QLabel("High pass"));
    highPassCheck = new QCheckBox("Enable");
    highPassCheck->setObjectName("highPassCheck");
    connect(highPassCheck, &QCheckBox::toggled, this, &GraphDialog::handleHPFilterToggled);
    controls->addWidget(highPassCheck);
    highPassSpin = new QSpinBox();
    highPassSpin->setObjectName("highPassSpin");
    highPassSpin->setRange(1, highestCorner);
    highPassSpin->setValue(1);
    controls->addWidget(highPassSpin);
    controls->addSpacing(CONTROL_GAP);

    // The button's text doubles as the pause state: "Pause" is shown while the view runs, and
    // handlePlayButton reads it back.
    playButton = new QPushButton("Pause");
    playButton->setObjectName("playButton");
    playButton->setMinimumWidth(50);
    playButton->setFocusPolicy(Qt::NoFocus);
    connect(playButton, &QPushButton::clicked, this, &GraphDialog::handlePlayButton);
    controls->addWidget(playButton);
    // The text "FFT" means the view is in the time domain; handleDomainButton compares against it
    // to know which way to switch.
    domainButton = new QPushButton("FFT");
    domainButton->setObjectName("domainButton");
    domainButton->setMinimumWidth(50);
    domainButton->setFocusPolicy(Qt::NoFocus);
    connect(domainButton, &QPushButton::clicked, this, &GraphDialog::handleDomainButton);
    controls->addWidget(domainButton);
    controls->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    // The time group and the FFT group share one place in the row, and handleDomainButton shows
    // only one at a time.
    timeFrame = makeGroupFrame();
    timeFrame->setObjectName("timeFrame");
    auto* timeLayout = makeGroupLayout(timeFrame);
    timeLayout->addWidget(new QLabel("Timescale [sec]"));
    timeScaleEdit = new QLineEdit(QString::number(graphView->getDivisions()));
    timeScaleEdit->setObjectName("timeScaleEdit");
    timeScaleEdit->setFixedWidth(40);
    connect(timeScaleEdit, &QLineEdit::returnPressed, this,
            &GraphDialog::handleTimeScaleEditReturn);
    timeLayout->addWidget(timeScaleEdit);
    controls->addWidget(timeFrame);

    fftFrame = makeGroupFrame();
    fftFrame->setObjectName("fftFrame");
    auto* fftLayout = makeGroupLayout(fftFrame);
    windowTypeCombo = new QComboBox();
    windowTypeCombo->setObjectName("windowTypeCombo");
    std::vector<std::string> windows;
    // The names come in WindowingTypes order, so combo index i is window type i. The connection is
    // made only afterwards, so filling the combo changes nothing in the view.
    VtFFT::GetWindows(windows);
    for (const auto& name : windows) {
        windowTypeCombo->addItem(QString::fromStdString(name));
    }
    connect(windowTypeCombo, &QComboBox::currentIndexChanged, this,
            &GraphDialog::handleWindowTypeIndexChanged);
    fftLayout->addWidget(windowTypeCombo);
    fftLayout->addWidget(new QLabel("Averages"));
    numAveragesEdit = new QLineEdit("1");
    numAveragesEdit->setObjectName("numAveragesEdit");
    numAveragesEdit->setFixedWidth(40);
    connect(numAveragesEdit, &QLineEdit::returnPressed, this,
            &GraphDialog::handleNumAveragesEditReturn);
    fftLayout->addWidget(numAveragesEdit);
    controls->addWidget(fftFrame);
    fftFrame->hide();

    auto* main = new QVBoxLayout();
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    main->addLayout(logoRow);
    // A stretch of 1 gives the view all height that the logo row and controls do not take.
    main->addWidget(graphView, 1);
    main->addLayout(controls);
    setLayout(main);
    resize(700, 450);
    // The step and play buttons never take focus, so the view keeps it.
    graphView->setFocus();
}

void GraphDialog::addControl(QWidget* control) {
    // Each insertion lands directly after the domain button, so controls added later appear to the
    // left of earlier ones.
    controlRow->insertWidget(controlRow->indexOf(domainButton) + 1, control);
}

QPushButton* GraphDialog::makeStepButton(const char* text) {
    auto* button = new QPushButton(text);
    // The style sheet makes these 15 x 15; clicking them leaves the focus on the view.
    button->setProperty("control", true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

int GraphDialog::GetSelectedScaling() const {
    const int index = scalingCombo->currentIndex();
    // Relies on the combo items and dataTypes being filled in the same order by handleDataReady.
    // -1 means nothing is selected or the data types are not known yet.
    if (index < 0 || static_cast<std::size_t>(index) >= dataTypes.size()) {
        return -1;
    }
    return dataTypes[static_cast<std::size_t>(index)];
}

void GraphDialog::handleDataReady() {
    outLine("Data ready");
    dataTypes.clear();
    scalingCombo->clear();
    // A set gives each data type once, in ascending order, so several channels of one type share a
    // single scaling entry.
    std::set<int> distinct;
    for (const int c : graphView->GetChannels()) {
        distinct.insert(dataSource->GetChannelDataType(c));
    }
    for (const int type : distinct) {
        // The type is stored before its item is added. Adding the first item selects index 0, and
        // the handler reads dataTypes[0] at that moment.
        dataTypes.push_back(type);
        outLine("DATATYPE: " + std::to_string(type));
        scalingCombo->addItem(QString::number(type));
    }
    graphView->start();
    // At a high sample rate the layout may have shortened the time scale.
    showTimeScaleInEffect();
}

void GraphDialog::handleScalingIndexChanged(int idx) {
    if (idx < 0 || static_cast<std::size_t>(idx) >= dataTypes.size()) {
        return;  // no data type yet
    }
    // The edit always shows the factor the view is using, as prefix text.
    const ScalingType scaling =
        graphView->GetScalingFactor(dataTypes[static_cast<std::size_t>(idx)]);
    scalingEdit->setText(QString::fromStdString(graph_scale::PrefixText(scaling)));
}

void GraphDialog::handleScalingReturn() {
    const std::string text = scalingEdit->text().toStdString();
    outLine("Scaling text: " + text);
    if (text.empty()) {
        return;
    }
    const int dataType = GetSelectedScaling();
    if (dataType < 0) {
        return;
    }
    // A recognised prefix as the last character supplies the exponent, and the rest is the
    // mantissa. Otherwise the whole text is the mantissa with exponent 0, so "2.5" becomes
    // ScalingType(2.5, 0).
    const std::optional<int> prefix = graph_scale::PrefixExponent(text.back());
    const int exponent = prefix.value_or(0);
    const std::string number = prefix ? text.substr(0, text.size() - 1) : text;
    try {
        const float mantissa = std::stof(number);
        graphView->SetScalingFactor(dataType, ScalingType(mantissa, exponent));
    } catch (const std::invalid_argument&) {
        outLine("std::invalid_argument::what(): stof");
    } catch (const std::out_of_range&) {
        outLine("std::out_of_range::what(): stof");
    }
    // Runs after both success and failure, so rejected text is replaced by the factor still in
    // use.
    handleScalingIndexChanged(scalingCombo->currentIndex());
}

void GraphDialog::handleIncreaseScalingButton() {
    const int dataType = GetSelectedScaling();
    if (dataType < 0) {
        return;
    }
    // The step starts from the factor the view is using, not from the edit's text, so unsaved
    // typing is discarded.
    graphView->SetScalingFactor(dataType,
                                graph_scale::Finer(graphView->GetScalingFactor(dataType)));
    handleScalingIndexChanged(scalingCombo->currentIndex());
}

void GraphDialog::handleDecreaseScalingButton() {
    const int dataType = GetSelectedScaling();
    if (dataType < 0) {
        return;
    }
    graphView->SetScalingFactor(dataType,
                                graph_scale::Coarser(graphView->GetScalingFactor(dataType)));
    handleScalingIndexChanged(scalingCombo->currentIndex());
}

void GraphDialog::handleIncreaseSpacingButton() {
    graphView->IncreaseGraphHeight();
}

void GraphDialog::handleDecreaseSpacingButton() {
    graphView->DecreaseGraphHeight(false);
}

void GraphDialog::handleLPFilterToggled(bool on) {
    // The cut-off cannot change while the filter runs.
    lowPassSpin->setEnabled(!on);
    if (on) {
        // The cut-off is handed over before the filter is switched on, so the filter starts with
        // the spin's value. Switching off leaves the stored cut-off unchanged.
        dataSource->SetLPFilter(lowPassSpin->value());
    }
    Q_EMIT sigSetFilter(on, LowPass);
}

void GraphDialog::handleHPFilterToggled(bool on) {
    highPassSpin->setEnabled(!on);
    if (on) {
        dataSource->SetHPFilter(highPassSpin->value());
    }
    Q_EMIT sigSetFilter(on, HighPass);
}

void GraphDialog::handleFilterModeChanged(int idx) {
    // Valid because the combo was filled in filterNames order, so index i names mode i.
    dataSource->SetFilterMode(static_cast<FilterMode>(idx));
}

void GraphDialog::handleFilterOrderChanged(int idx) {
    // Combo item i shows order i + 1.
    dataSource->SetFilterOrder(idx + 1);
}

void GraphDialog::handleLineFilterFreqChanged(int idx) {
    // The index is -1 only if the combo is ever emptied; any value other than 0 or 1 leaves the
    // source's frequency unchanged.
    if (idx == 0) {
        dataSource->SetLineFreq(50);
    } else if (idx == 1) {
        dataSource->SetLineFreq(60);
    }
}

void GraphDialog::handlePlayButton() {
    if (playButton->text() == "Play") {
        playButton->setText("Pause");
        Q_EMIT sigDoPause(false);
    } else {
        playButton->setText("Play");
        Q_EMIT sigDoPause(true);
    }
}

void GraphDialog::handleSigReset() {
    // Unlike pressing the play button, this changes only the label, and the pause itself ends
    // through the view's reset.
    playButton->setText("Pause");  // a reset always ends a pause
    showTimeScaleInEffect();
    // The signal is connected to the view's resetGraph, completing the round trip the view
    // started.
    Q_EMIT sigResetRequested();
}

void GraphDialog::handleDomainButton() {
    // A click while the button shows "FFT" switches to the spectrum: the FFT controls appear and
    // the time-scale group hides. The next click switches back to the time domain.
    const bool spectrum = domainButton->text() == "FFT";
    fftFrame->setVisible(spectrum);
    timeFrame->setVisible(!spectrum);
    graphView->EnableFft(spectrum);
    domainButton->setText(spectrum ? "Time" : "FFT");
    showTimeScaleInEffect();
}

void GraphDialog::showTimeScaleInEffect() {
    // After a mode change the view returns to its configured time scale; show what is in use.
    if (graphView->graphType() != Spectrum) {
        timeScaleEdit->setText(QString::fromStdString(formatted(graphView->divisions())));
    }
}

void GraphDialog::handleTimeScaleEditReturn() {
    const std::string text = timeScaleEdit->text().toStdString();
    try {
        const float seconds = std::stof(text);
        // The view may adjust the requested scale, so the edit shows the scale in effect rather
        // than what was typed. Unparsable text is only logged, and the edit keeps it.
        const float inEffect = graphView->SetDivisions(seconds);
        timeScaleEdit->setText(QString::fromStdString(formatted(inEffect)));
    } catch (const std::invalid_argument&) {
        errLine("Time parse str: " + text);
        errLine("std::invalid_argument::what(): stof");
    } catch (const std::out_of_range&) {
        errLine("Time parse str: " + text);
        errLine("std::out_of_range::what(): stof");
    }
}

void GraphDialog::handleNumAveragesEditReturn() {
    const std::string text = numAveragesEdit->text().toStdString();
    try {
        const int count = std::stoi(text);
        // As with the time scale, the view may adjust the count, and the edit shows the value in
        // use.
        numAveragesEdit->setText(QString::number(graphView->SetNumFftAverages(count)));
    } catch (const std::invalid_argument&) {
        errLine("Averages parse str: " + text);
        errLine("std::invalid_argument::what(): stoi");
    } catch (const std::out_of_range&) {
        errLine("Averages parse str: " + text);
        errLine("std::out_of_range::what(): stoi");
    }
}

void GraphDialog::handleWindowTypeIndexChanged(int idx) {
    // The index is passed on unchanged, matching the WindowingTypes order used to fill the combo.
    graphView->SetFftWindowType(idx);
}

void GraphDialog::closeEvent(QCloseEvent* event) {
    outLine("Closing graphDialog");
    // The view is closed before the dialog runs its own close handling.
    graphView->close();
    QDialog::closeEvent(event);
}
