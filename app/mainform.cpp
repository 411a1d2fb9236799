/*
 * Builds the main window from the window's description and serves as the front end of WindowCore.
 * Members are made in declaration order: the dialog seam, then the settings path, then the core,
 * which takes the window and the path bytes. CreateComponents turns each control description into
 * a Qt control and connects the controls' events to the core's handlers; FormCreate follows. The
 * WindowFrontEnd overrides move text between the core's std::string and Qt's strings. The window
 * font, the resource registration and the hook that brings reader-thread deliveries into Qt's
 * event loop are set up here as well.
 */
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
#include <QUrl>
#include <QVBoxLayout>
#include <limits>
#include <memory>
#include <vector>

#include "app/gauge.h"
#include "app/gif_animator.h"
#include "app/link_label.h"
#include "app/path_bytes.h"
#include "app/spin_edit.h"
#include "app/status_bar.h"

// The logo and the icon are compiled into this static library; registering them by hand
// keeps the linker from dropping them.
void InitAppResources() { Q_INIT_RESOURCE(resources); }

const char* const kMakerPageUrl = kMakerLink.url.data();
const char* const kMakerPageCaption = kMakerLink.caption.data();

namespace {
// Rgb components map directly to QColor's red, green and blue.
QColor ColourOf(const Rgb& rgb) { return QColor(rgb.red, rgb.green, rgb.blue); }

// The length is passed explicitly because a string_view's data need not end in a null.
QString TextOf(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QRect GeometryOf(const DesignRect& rect) {
  return QRect(rect.left, rect.top, rect.width, rect.height);
}

QScrollArea* MakeScrollArea(QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  // The client panel keeps its fixed size instead of being stretched to the viewport, so a smaller
  // window shows scroll bars.
  scroll->setWidgetResizable(false);
  scroll->setBackgroundRole(QPalette::Window);
  // The viewport uses the window's background, so space around the panel matches the window.
  scroll->viewport()->setBackgroundRole(QPalette::Window);
  return scroll;
}

void SetUpPortBox(TSpinEdit& port) {
  port.SetMinValue(kPortField.minValue);
  port.SetMaxValue(kPortField.maxValue);
  port.SetValue(kPortField.value);
}

void SetUpGauge(TGauge& gauge) {
  // Each setter clamps the progress to the current bounds, so the progress is set last. With 150
  // of 0..200, setting the progress before the maximum would clamp it to 100 against the default
  // maximum.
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
  // The same height is subtracted from the client panel's height in CreateComponents.
  bar.setFixedHeight(kStatusBarHeight);
  for (const StatusPanelDescription& panel : kStatusPanels)
    bar.AddPanel(panel.width, TextOf(panel.text));
}

// The capacity box: editable, completing inline, with the designed list and text.
void SetUpCapacityBox(QComboBox& box) {
  box.setEditable(true);
  // Typed text is never added to the list.
  box.setInsertPolicy(QComboBox::NoInsert);
  box.setMaxVisibleItems(kCapacityBox.dropDownRows);
  for (std::string_view item : kCapacityBox.items) box.addItem(TextOf(item));
  // While typing, the rest of a matching item is filled in, whatever the case.
  box.completer()->setCompletionMode(QCompleter::InlineCompletion);
  box.completer()->setCaseSensitivity(Qt::CaseInsensitive);
  // Lifts QLineEdit's default limit of 32767 characters.
  box.lineEdit()->setMaxLength(std::numeric_limits<int>::max());
  box.setEditText(TextOf(kCapacityBox.text));
}

}  // namespace

QFont WindowFont() {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setStyleHint(QFont::SansSerif);
  // A pixel size does not change with the screen's resolution; a stretch of 95 narrows the glyphs
  // to 95 percent.
  font.setPixelSize(11);
  font.setStretch(95);
  return font;
}

void InstallMainThreadWakeHook() {
  // The posted call runs the deliveries through the handler that the installation returns;
  // the hook and every posted call share it.
  auto runWoken = std::make_shared<std::function<int()>>();
  *runWoken = InstallDeliveryWakeUp([runWoken] {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is nothing to post to, and the callback returns false.
    if (!app) return false;
    // A queued call runs later in the application object's thread, from its event loop, not in the
    // thread that posts it.
    QMetaObject::invokeMethod(
        app, [runWoken] { (*runWoken)(); }, Qt::QueuedConnection);
    return true;
  });
}

namespace {
QString SettingsPathFor(const QString& executableFolder) {
  // An empty folder means the running executable's own folder and its location rule; a given
  // folder takes its settings file directly.
  return executableFolder.isEmpty() ? LocateSettingsFile(QCoreApplication::applicationDirPath())
                                    : SettingsFilePath(executableFolder);
}
}  // namespace

TfrmMain::TfrmMain(std::unique_ptr<FormDialogs> dialogs, const QString& executableFolder,
                   QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      dialogs_(dialogs ? std::move(dialogs) : std::make_unique<QtFormDialogs>()),
      settingsPath_(SettingsPathFor(executableFolder)),
      core_(*this, PathBytes(settingsPath_)),
      BoardTelnet(core_.BoardTelnet) {
  setWindowTitle(TextOf(kWindow.caption));
  setFont(WindowFont());
  setBackgroundRole(QPalette::Window);
  CreateComponents();
  // Sized after the controls exist; the status bar's height is included in the window's client
  // height.
  resize(kWindow.clientWidth, kWindow.clientHeight);
  CentreOnScreen();
  edtServer->setFocus();
  // Called last, so the handler finds every control with its design-time values.
  core_.FormCreate();
  // A long host shows from its beginning.
  edtServer->setCursorPosition(0);
}

TfrmMain::~TfrmMain() {
  // The connection closes while the window, which runs its deliveries, still exists.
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
  // The status bar is outside the panel: a 160-pixel client area with a 19-pixel bar leaves a 274
  // x 141 panel.
  client_->setFixedSize(kWindow.clientWidth, kWindow.clientHeight - kStatusBarHeight);

  // Every control of the window's description, in its creation order (which is also the
  // stacking order), at its place and with its caption.
  for (const ControlDescription& design : kWindowControls) {
    QWidget* parent =
        design.anchor == ControlAnchor::BottomEdge ? static_cast<QWidget*>(this) : client_;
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
    // Only labels, buttons and line edits take a caption; TLinkLabel is a QLabel and gets its
    // caption here.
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
    // A second loop, because a label's focus target may be created after the label.
    if (design.kind == ControlKind::Label && design.focusTarget) {
      static_cast<QLabel*>(Control(design.id))->setBuddy(Control(*design.focusTarget));
    }
  }

  // What each control needs besides its place and caption.
  edtServer->setMaxLength(std::numeric_limits<int>::max());
  SetUpPortBox(*spnedtPort);
  SetUpGauge(*Gauge);
  // Reads from the compiled-in resources, so InitAppResources must have run; loading also sizes
  // the animator to the image.
  GIFAnimator->LoadFromFile(QStringLiteral(":/logo.gif"));
  SetUpLinkLabel(*LabelLien);
  // Neither default nor auto-default, so Enter in a field does not press the button.
  Envoyer->setAutoDefault(false);
  Envoyer->setDefault(false);
  SetUpStatusBar(*StatusBar);
  SetUpCapacityBox(*ComboBoxTE);

  // The events go to the core's handlers.
  connect(LabelLien, &TLinkLabel::clicked, this, [this] { core_.LabelLienClick(); });
  connect(LabelLien, &TLinkLabel::mouseEntered, this, [this] { core_.LabelLienMouseEnter(); });
  connect(LabelLien, &TLinkLabel::mouseLeft, this, [this] { core_.LabelLienMouseLeave(); });
  connect(Envoyer, &QPushButton::clicked, this, [this] { core_.EnvoyerClick(); });

  const auto tabOrder = TabOrder();
  // Links the order pairwise, n entries in n - 1 calls; an order of zero or one entry sets
  // nothing.
  for (std::size_t i = 0; i + 1 < tabOrder.size(); ++i) {
    setTabOrder(Control(tabOrder[i]), Control(tabOrder[i + 1]));
  }

  // Set once the panel has its fixed size and all of its children.
  scroll_->setWidget(client_);
  // The stretch of 1 gives the scroll area all spare height, and the status bar keeps its fixed
  // height below it.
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
  // Reached only for a value outside the enumeration.
  return nullptr;
}

void TfrmMain::CentreOnScreen() {
  // A window that has not been shown yet may have no screen, so the primary screen stands in.
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  // The frame geometry includes the title bar, so the whole window is centred, not just its client
  // area.
  QRect frame = frameGeometry();
  frame.moveCenter(s->availableGeometry().center());
  move(frame.topLeft());
}

// Refusing the event keeps the window open; the core decides.
void TfrmMain::closeEvent(QCloseEvent* event) { event->setAccepted(core_.CloseRequest()); }

// --- WindowFrontEnd -----------------------------------------------------------------------

std::string TfrmMain::FieldText(ControlId field) const {
  // toStdString gives UTF-8; fields the window does not hold give an empty string.
  switch (field) {
    case ControlId::edtServer: return edtServer->text().toStdString();
    case ControlId::spnedtPort: return spnedtPort->Text().toStdString();
    case ControlId::ComboBoxTE: return ComboBoxTE->currentText().toStdString();
    default: return std::string();
  }
}

void TfrmMain::SetFieldText(ControlId field, const std::string& text) {
  const QString qtext = QString::fromStdString(text);
  switch (field) {
    case ControlId::edtServer: edtServer->setText(qtext); break;
    case ControlId::spnedtPort: spnedtPort->SetText(qtext); break;
    case ControlId::ComboBoxTE: ComboBoxTE->setEditText(qtext); break;
    default: break;
  }
}

std::optional<std::vector<std::string>> TfrmMain::RunOpenDialog(
    const OpenDialogDescription& dialog) {
  // The last settings stay in the OpenDialog member.
  OpenDialog.Filter = TextOf(dialog.filter);
  OpenDialog.FilterIndex = dialog.filterIndex;
  OpenDialog.AllowMultiSelect = dialog.multiSelect;
  const std::optional<QStringList> chosen = dialogs_->GetOpenFileNames(OpenDialog);
  if (!chosen) return std::nullopt;
  std::vector<std::string> names;
  // Names become the byte form that the Qt-free layers take.
  for (const QString& name : *chosen) names.push_back(PathBytes(name));
  return names;
}

// MessageBoxText turns carriage returns into line breaks before the box shows the text.
void TfrmMain::ShowMessage(const std::string& text) { dialogs_->ShowMessage(MessageBoxText(text)); }

void TfrmMain::ShowError(const std::string& text) { dialogs_->ShowError(MessageBoxText(text)); }

void TfrmMain::SetGaugeMax(std::int64_t max) { Gauge->SetMaxValue(max); }

void TfrmMain::SetGaugeProgress(std::int64_t progress) { Gauge->SetProgress(progress); }

std::int64_t TfrmMain::GaugeProgress() const { return Gauge->Progress(); }

void TfrmMain::SetPanelText(int panel, const std::string& text) {
  StatusBar->SetPanelText(panel, QString::fromUtf8(text));
}

void TfrmMain::SetAnimate(bool on) { GIFAnimator->SetAnimate(on); }

void TfrmMain::SetLinkColour(const Rgb& colour) { LabelLien->SetFontColor(ColourOf(colour)); }

void TfrmMain::OpenWebPage(const std::string& url) {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void TfrmMain::ProcessEvents(EventPass pass) {
  switch (pass) {
    case EventPass::All: QCoreApplication::processEvents(QEventLoop::AllEvents); break;
    case EventPass::WithoutUserInput:
      // User input is left queued, not discarded, until a later pass handles it.
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      break;
  }
}

// close() goes through closeEvent, so the core's CloseRequest still decides.
void TfrmMain::CloseWindow() { close(); }
