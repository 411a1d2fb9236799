#include "app/mainform.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <limits>
#include <vector>

#include "app/gauge.h"
#include "app/gif_animator.h"
#include "app/link_label.h"
#include "app/path_bytes.h"
#include "app/spin_edit.h"
#include "app/status_bar.h"
#include "platform/thread/loop_thread.h"
#include "upload/payload.h"

// The logo and the icon are compiled into this static library; registering them by hand
// keeps the linker from dropping them.
void InitAppResources() { Q_INIT_RESOURCE(resources); }

EchoState BoardEcho;
TfrmMain* frmMain = nullptr;

const char* const kMakerPageUrl = kMakerLink.url.data();
const char* const kMakerPageCaption = kMakerLink.caption.data();

namespace {
QColor ColourOf(const Rgb& rgb) { return QColor(rgb.red, rgb.green, rgb.blue); }

QString TextOf(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QRect GeometryOf(const DesignRect& rect) { return QRect(rect.left, rect.top, rect.width, rect.height); }

QScrollArea* MakeScrollArea(QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(false);
  scroll->setBackgroundRole(QPalette::Window);
  scroll->viewport()->setBackgroundRole(QPalette::Window);
  return scroll;
}

void SetUpPortBox(TSpinEdit& port) {
  port.SetMinValue(kPortField.minValue);
  port.SetMaxValue(kPortField.maxValue);
  port.SetValue(kPortField.value);
}

void SetUpGauge(TGauge& gauge) {
  gauge.SetMinValue(kGauge.minValue);
  gauge.SetMaxValue(kGauge.maxValue);
  gauge.SetProgress(kGauge.progress);
}

void SetUpLinkLabel(TLinkLabel& link) {
  QFont linkFont = WindowFont();
  linkFont.setUnderline(kMakerLink.underline);
  link.setFont(linkFont);
  link.SetFontColor(ColourOf(kMakerLink.colour));
}

void SetUpStatusBar(TStatusBar& bar) {
  bar.setFixedHeight(kStatusBarHeight);
  for (const StatusPanelDescription& panel : kStatusPanels) bar.AddPanel(panel.width, TextOf(panel.text));
}

// The capacity box: editable, completing inline, with the designed list and text.
void SetUpCapacityBox(QComboBox& box) {
  box.setEditable(true);
  box.setInsertPolicy(QComboBox::NoInsert);
  box.setMaxVisibleItems(kCapacityBox.dropDownRows);
  for (std::string_view item : kCapacityBox.items) box.addItem(TextOf(item));
  box.completer()->setCompletionMode(QCompleter::InlineCompletion);
  box.completer()->setCaseSensitivity(Qt::CaseInsensitive);
  box.lineEdit()->setMaxLength(std::numeric_limits<int>::max());
  box.setEditText(TextOf(kCapacityBox.text));
}

// A wake-up for the reader threads' queued calls is waiting in Qt's event queue.
std::atomic<bool> wakePosted{false};

// Clears a flag when the scope ends, however it ends.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
};
}  // namespace

QFont WindowFont() {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  font.setStretch(95);
  return font;
}

void InstallMainThreadWakeHook() {
  mainthread::Register();
  // A wake-up lost with an earlier application object must not silence the new one.
  wakePosted.store(false);
  mainthread::SetWakeHook([] {
    // One wake-up in Qt's queue at a time: the call it posts runs every call queued until
    // then, and the mark is cleared before it runs them, so a call queued later posts anew.
    // During an upload most deliveries are run straight from the wait, and the wake-ups
    // they would have posted are not piled up for the next pass of the event loop.
    if (wakePosted.exchange(true)) return;
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(
          app,
          [] {
            wakePosted.store(false);
            mainthread::RunQueuedCalls();
          },
          Qt::QueuedConnection);
    } else {
      wakePosted.store(false);
    }
  });
}

TfrmMain::TfrmMain(std::unique_ptr<FormDialogs> dialogs, const QString& executableFolder,
                   QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      dialogs_(dialogs ? std::move(dialogs) : std::make_unique<QtFormDialogs>()),
      settingsPath_(executableFolder.isEmpty()
                        ? LocateSettingsFile(QCoreApplication::applicationDirPath())
                        : SettingsFilePath(executableFolder)) {
  lateTick_.setSingleShot(true);
  lateTick_.setTimerType(Qt::PreciseTimer);
  connect(&lateTick_, &QTimer::timeout, this, [this] { TimerTick(); });
  setWindowTitle(TextOf(kWindow.caption));
  setFont(WindowFont());
  setBackgroundRole(QPalette::Window);
  CreateComponents();
  resize(kWindow.clientWidth, kWindow.clientHeight);
  CentreOnScreen();
  edtServer->setFocus();
  FormCreate();
}

TfrmMain::~TfrmMain() {
  if (frmMain == this) frmMain = nullptr;
  try {
    BoardTelnet.CloseConnection();
  } catch (...) {
    // Closing raises nothing by design; nothing to report while the window goes away.
  }
}

void TfrmMain::CreateComponents() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The fixed-layout controls: scroll bars appear when the window is made smaller.
  scroll_ = MakeScrollArea(this);
  client_ = new QWidget;
  client_->setFixedSize(kWindow.clientWidth, kWindow.clientHeight - kStatusBarHeight);

  // Every control of the window's description, in its creation order (which is also the
  // stacking order), at its place and with its caption.
  for (const ControlDescription& design : kWindowControls) {
    QWidget* parent = design.anchor == ControlAnchor::BottomEdge ? static_cast<QWidget*>(this) : client_;
    QWidget* control = nullptr;
    switch (design.id) {
      case ControlId::edtServer: control = edtServer = new QLineEdit(parent); break;
      case ControlId::lblServer: control = lblServer = new QLabel(parent); break;
      case ControlId::spnedtPort: control = spnedtPort = new TSpinEdit(parent); break;
      case ControlId::lblPort: control = lblPort = new QLabel(parent); break;
      case ControlId::Envoyer: control = Envoyer = new QPushButton(parent); break;
      case ControlId::Gauge: control = Gauge = new TGauge(parent); break;
      case ControlId::StatusBar: control = StatusBar = new TStatusBar(parent); break;
      case ControlId::ComboBoxTE: control = ComboBoxTE = new QComboBox(parent); break;
      case ControlId::Label1: control = Label1 = new QLabel(parent); break;
      case ControlId::Label2: control = Label2 = new QLabel(parent); break;
      case ControlId::GIFAnimator: control = GIFAnimator = new TGIFAnimator(parent); break;
      case ControlId::LabelLien: control = LabelLien = new TLinkLabel(parent); break;
    }
    // The status bar is laid out along the bottom edge by the window's layout.
    if (design.anchor == ControlAnchor::TopLeft) control->setGeometry(GeometryOf(design.rect));
    if (auto* label = qobject_cast<QLabel*>(control)) {
      label->setText(TextOf(design.caption));
    } else if (auto* button = qobject_cast<QPushButton*>(control)) {
      button->setText(TextOf(design.caption));
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      edit->setText(TextOf(design.caption));
    }
  }
  // Each label's focus target: the buddy that its accelerator focuses.
  for (const ControlDescription& design : kWindowControls) {
    if (design.kind == ControlKind::Label && design.focusTarget) {
      static_cast<QLabel*>(Control(design.id))->setBuddy(Control(*design.focusTarget));
    }
  }

  // What each control needs besides its place and caption.
  edtServer->setMaxLength(std::numeric_limits<int>::max());
  SetUpPortBox(*spnedtPort);
  SetUpGauge(*Gauge);
  GIFAnimator->LoadFromFile(QStringLiteral(":/logo.gif"));
  SetUpLinkLabel(*LabelLien);
  Envoyer->setAutoDefault(false);
  Envoyer->setDefault(false);
  SetUpStatusBar(*StatusBar);
  SetUpCapacityBox(*ComboBoxTE);

  // Non-visual components.
  Timer = new QTimer(this);
  Timer->setInterval(kTimerIntervalMs);
  Timer->setSingleShot(false);
  Timer->setTimerType(Qt::PreciseTimer);  // a coarse timer may tick up to 5% early

  BoardTelnet.SetPort(kBoardTelnetPort);
  BoardTelnet.SetTerminal(kBoardTelnetTerminal);

  // The handlers.
  connect(LabelLien, &TLinkLabel::clicked, this, [this] { LabelLienClick(); });
  connect(LabelLien, &TLinkLabel::mouseEntered, this, [this] { LabelLienMouseEnter(); });
  connect(LabelLien, &TLinkLabel::mouseLeft, this, [this] { LabelLienMouseLeave(); });
  connect(Envoyer, &QPushButton::clicked, this, [this] { EnvoyerClick(); });
  connect(Timer, &QTimer::timeout, this, [this] { TimerTick(); });
  BoardTelnet.OnDataAvailable = [this](TTelnet& sender, const Bytes& buffer) {
    BoardTelnetDataAvailable(sender, buffer);
  };
  // While a connect or its name look-up waits, the window repaints and its timers and queued
  // calls run; user input waits, so no second press and no close runs inside the connect.
  BoardTelnet.OnWaiting = [] {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  };

  const auto tabOrder = TabOrder();
  for (std::size_t i = 0; i + 1 < tabOrder.size(); ++i) {
    setTabOrder(Control(tabOrder[i]), Control(tabOrder[i + 1]));
  }

  scroll_->setWidget(client_);
  layout->addWidget(scroll_, 1);
  layout->addWidget(StatusBar);
}

QWidget* TfrmMain::Control(ControlId id) const {
  switch (id) {
    case ControlId::edtServer: return edtServer;
    case ControlId::lblServer: return lblServer;
    case ControlId::spnedtPort: return spnedtPort;
    case ControlId::lblPort: return lblPort;
    case ControlId::Envoyer: return Envoyer;
    case ControlId::Gauge: return Gauge;
    case ControlId::StatusBar: return StatusBar;
    case ControlId::ComboBoxTE: return ComboBoxTE;
    case ControlId::Label1: return Label1;
    case ControlId::Label2: return Label2;
    case ControlId::GIFAnimator: return GIFAnimator;
    case ControlId::LabelLien: return LabelLien;
  }
  return nullptr;
}

SettingsControls TfrmMain::Controls() {
  return SettingsControls{*edtServer, *spnedtPort, *ComboBoxTE};
}

template <class Body>
void TfrmMain::Guarded(Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  } catch (...) {
    ShowErrorBox(std::string());
  }
}

void TfrmMain::ShowErrorBox(const std::string& utf8Message) {
  // After a close request during an upload, every box the upload opens closes at once.
  if (closeRequested_) return;
  dialogs_->ShowError(MessageBoxText(ErrorBoxText(utf8Message)));
}

void TfrmMain::CentreOnScreen() {
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  QRect frame = frameGeometry();
  frame.moveCenter(s->availableGeometry().center());
  move(frame.topLeft());
}

// --- Handlers -----------------------------------------------------------------------------

void TfrmMain::BoardTelnetDataAvailable(TTelnet&, const Bytes& Buffer) {
  Guarded([&] { BoardEcho.Append(Buffer); });
}

void TfrmMain::TimerTimer() {
  Guarded([&] { BoardEcho.MarkTimedOut(); });
}

void TfrmMain::EnvoyerClick() {
  // A press while an upload runs (its wait processes the window's events) is ignored.
  if (uploadRunning_) return;
  {
    FlagScope running(uploadRunning_);
    Guarded([&] { RunUpload(); });
  }
  FinishDeferredClose();
}

void TfrmMain::RunUpload() {
  BoardTelnet.SetHost(edtServer->text().toStdString());
  BoardTelnet.SetPort(spnedtPort->Value());

  std::vector<std::string> fileNames;
  if (const std::optional<QStringList> chosen = dialogs_->GetOpenFileNames(OpenDialog)) {
    for (const QString& name : *chosen) fileNames.push_back(PathBytes(name));
  }
  const Bytes payload = BuildPayload(fileNames);
  // The capacity text is read only now, after the files.
  const std::int64_t capacity = CapacityBytes(ComboBoxTE->currentText().toStdString());

  switch (CheckPayload(static_cast<std::int64_t>(payload.size()), capacity)) {
    case PayloadCheck::Stop: return;
    case PayloadCheck::TooLarge: ShowMessage(kTooLargeWarning); return;
    case PayloadCheck::Send: break;
  }
  TelnetUploadLink link(BoardTelnet);
  RunTransfer(*this, link, BoardEcho, payload, capacity);
}

void TfrmMain::FormCreate() {
  Guarded([&] { LoadSettings(settingsPath_, Controls()); });
  // A long host shows from its beginning.
  edtServer->setCursorPosition(0);
}

void TfrmMain::FormClose() {
  Guarded([&] { SaveSettings(settingsPath_, Controls()); });
}

void TfrmMain::LabelLienClick() {
  Guarded([&] {
    // The result is not examined: a page that cannot be opened is not reported.
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(kMakerPageUrl)));
  });
}

void TfrmMain::LabelLienMouseEnter() {
  Guarded([&] { LabelLien->SetFontColor(ColourOf(kMakerLink.hotColour)); });
}

void TfrmMain::LabelLienMouseLeave() {
  Guarded([&] { LabelLien->SetFontColor(ColourOf(kMakerLink.colour)); });
}

// --- Closing ------------------------------------------------------------------------------

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (closing_) {  // the close deferred until the upload ended: saved already
    event->accept();
    return;
  }
  // Every close request saves. A failed save has been shown; the close goes on anyway, so
  // that a program whose folder is read-only can still be closed.
  FormClose();
  if (uploadRunning_) {
    // The upload goes on to its end; the window closes when its handler returns.
    closeRequested_ = true;
    event->ignore();
    return;
  }
  event->accept();
}

void TfrmMain::FinishDeferredClose() {
  if (!closeRequested_ || uploadRunning_) return;
  closing_ = true;
  close();
}

// --- TransferView -------------------------------------------------------------------------

void TfrmMain::SetGaugeMax(std::int64_t max) { Gauge->SetMaxValue(max); }

void TfrmMain::SetGaugeProgress(std::int64_t progress) { Gauge->SetProgress(progress); }

std::int64_t TfrmMain::GaugeProgress() const { return Gauge->Progress(); }

void TfrmMain::SetPanelText(int panel, const std::string& text) {
  StatusBar->SetPanelText(panel, QString::fromUtf8(text));
}

void TfrmMain::SetAnimate(bool on) { GIFAnimator->SetAnimate(on); }

void TfrmMain::SetTimerEnabled(bool on) {
  if (!on) {
    Timer->stop();
    lateTick_.stop();
  } else if (!Timer->isActive()) {
    Timer->start();  // a fresh full period
    timerStarted_.start();
    ticksSinceStart_ = 0;
  }
}

void TfrmMain::TimerTick() {
  // The k-th tick is due k whole intervals after the timer was switched on. One that comes
  // before that (even a precise timer may be a little early) is put off to its due time, so
  // a byte is never given up before its full period.
  const std::int64_t dueNs =
      (ticksSinceStart_ + 1) * static_cast<std::int64_t>(Timer->interval()) * 1000000;
  const std::int64_t earlyNs = dueNs - timerStarted_.nsecsElapsed();
  if (earlyNs > 0) {
    lateTick_.start(static_cast<int>((earlyNs + 999999) / 1000000));
    return;
  }
  lateTick_.stop();
  ++ticksSinceStart_;
  TimerTimer();
}

void TfrmMain::ShowMessage(const std::string& text) {
  if (closeRequested_) return;  // closes at once by itself after a close request
  dialogs_->ShowMessage(MessageBoxText(text));
}

void TfrmMain::WaitForEvents() {
  // The echo that the transfer waits for is a delivery from the reader thread: it runs as
  // soon as it is queued, so the next byte can leave at once. Everything else that Qt's event
  // loop does -- painting the gauge, the status bar and the logo, user input, a close
  // request, the logo's frames, the time-out timer's tick -- runs in a full pass at most
  // every kFullEventPassInterval, about the display's pace; repaints asked for meanwhile
  // are coalesced into that pass.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point nextFullPass = lastFullEventPass_ + kFullEventPassInterval;
  const Clock::time_point now = Clock::now();
  if (now < nextFullPass) {
    const auto untilPass = std::chrono::ceil<std::chrono::milliseconds>(nextFullPass - now);
    if (mainthread::WaitAndRunQueuedCalls(static_cast<int>(untilPass.count())) > 0) return;
  }
  // A full pass is due. When nothing at all is pending, it blocks in the event loop until
  // something arrives (a delivery's wake-up, a timer tick, user input).
  const int ran = mainthread::RunQueuedCalls();
  QCoreApplication::processEvents(ran > 0 ? QEventLoop::AllEvents
                                          : QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  lastFullEventPass_ = Clock::now();
}

void TfrmMain::Pause(int milliseconds) { mainthread::RunQueuedCallsFor(milliseconds); }
