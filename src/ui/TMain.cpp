#include "TMain.h"

#include "Application.h"
#include "FormLayout.h"
#include "QtColor.h"

#include <notation/Notation.h>

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>

#include <array>

namespace chromule::ui {

TMain* Main = nullptr;

namespace {

constexpr int kTimerInterval = 25;
constexpr auto kLabelCaption = "\u00A9 2026 Chromule\nchromule.org";

void SetGeometry(QWidget* widget, const ControlGeometry& design, int textHeight)
{
    const ControlGeometry g = ScaleGeometry(design, textHeight);
    widget->setGeometry(g.left, g.top, g.width, g.height);
}

// What a screen reader says for a control: its name, then on request what it does.
void SetAccessible(QWidget* widget, const QString& name, const QString& description)
{
    widget->setAccessibleName(name);
    widget->setAccessibleDescription(description);
}

void SetTextColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

TMain::TMain(platform::WindowSystem& windowSystem, const platform::SystemColors& colors, FormOptions options)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      windowSystem_(windowSystem), colors_(colors),
      defaultHandler_(options.defaultHandler != nullptr ? *options.defaultHandler : SystemDefaultHandler()),
      sampler_(windowSystem, colors), placement_(*this, windowSystem), errors_(Application::Reporter())
{
    setWindowTitle(QString::fromUtf8(kApplicationTitle));

    const QScreen* screen = QGuiApplication::primaryScreen();
    const int pixelsPerInch = screen != nullptr ? qRound(screen->logicalDotsPerInch()) : kDesignPixelsPerInch;
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(FontPixelsFor(pixelsPerInch));
    setFont(font);
    textHeight_ = options.textHeight.value_or(QFontMetrics(font).height());

    CreateControls();
    ApplyLayout();
    FormCreate(this);
}

TMain::~TMain()
{
    if (Main == this) {
        Main = nullptr;
    }
}

void TMain::CreateControls()
{
    // Creation order is stacking order: the radio group covers the panel's
    // bottom row and the result field's top row.
    Label3 = new LinkLabel(QString::fromUtf8(kLabelCaption), this);
    Label3->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label3->setWordWrap(true);
    connect(Label3, &LinkLabel::MouseEnter, this, [this] { RunGuarded([this] { Label3MouseEnter(Label3); }); });
    connect(Label3, &LinkLabel::MouseLeave, this, [this] { RunGuarded([this] { Label3MouseLeave(Label3); }); });
    connect(Label3, &LinkLabel::Click, this, [this] { RunGuarded([this] { Label3Click(Label3); }); });

    Image1 = new QWidget(this);
    Image1->setVisible(false);

    Panel1 = new Panel(QStringLiteral("Selected color"), colors_, this);

    t_Result = new ResultEdit(this);
    connect(t_Result, &ResultEdit::KeyDown, this, [this](int& key, Qt::KeyboardModifiers modifiers) {
        RunGuarded([&] { t_ResultKeyDown(t_Result, key, modifiers); });
    });
    connect(t_Result, &ResultEdit::Entered, this, [this] { RunGuarded([this] { t_ResultEnter(t_Result); }); });

    CheckBox1 = new WrappingCheckBox(QStringLiteral("Color is selected"), this);

    RadioGroup1 = new RadioGroup(QStringLiteral("Color types"),
                                 {QStringLiteral("HEX"), QStringLiteral("RGB"), QStringLiteral("TColor")}, this);
    RadioGroup1->SetItemIndex(notation::kHex);
    connect(RadioGroup1, &RadioGroup::Click, this, [this] { RunGuarded([this] { RadioGroup1Click(RadioGroup1); }); });

    SetAccessible(Label3, QStringLiteral("Chromule web page"),
                  QStringLiteral("Opens %1 in the default browser").arg(QString::fromUtf8(kHomePage)));
    SetAccessible(t_Result, QStringLiteral("Reading"),
                  QStringLiteral("The colour under the pointer as text in the chosen notation; read-only, "
                                 "entering it selects the whole reading for copying"));
    SetAccessible(CheckBox1, CheckBox1->text(),
                  QStringLiteral("While ticked the reading is held; a key in the reading field toggles it too"));
    SetAccessible(RadioGroup1, RadioGroup1->title(), QStringLiteral("The notation of the reading"));
    const std::array<QString, RadioGroup::kItems> notations{
        QStringLiteral("Number sign and red, green and blue as two hex digits each"),
        QStringLiteral("Red, green and blue in decimal, separated by commas"),
        QStringLiteral("The colour's name when it has one, else a dollar sign and eight hex digits")};
    for (int i = 0; i < RadioGroup::kItems; ++i) {
        QRadioButton* button = RadioGroup1->Button(i);
        SetAccessible(button, button->text(), notations.at(static_cast<std::size_t>(i)));
    }
    // With the field's description, which it adds to.
    shown_.emplace(*t_Result, *Panel1);

    Timer1 = new QTimer(this);
    Timer1->setInterval(kTimerInterval);
    connect(Timer1, &QTimer::timeout, this, [this] { RunGuarded([this] { Timer1Timer(Timer1); }); });
    Timer1->start();
    if (!Timer1->isActive()) {
        throw std::runtime_error("Error reading Timer1.OnTimer: Not enough timers available");
    }

    // Tab cycle: check box, the group's selected item, result field.
    setTabOrder(CheckBox1, RadioGroup1->Button(0));
    setTabOrder(RadioGroup1->Button(0), RadioGroup1->Button(1));
    setTabOrder(RadioGroup1->Button(1), RadioGroup1->Button(2));
    setTabOrder(RadioGroup1->Button(2), t_Result);
    CheckBox1->setFocus(Qt::OtherFocusReason);
}

void TMain::ApplyLayout()
{
    const int h = textHeight_;
    SetGeometry(Label3, kLabel3, h);
    SetGeometry(Image1, kImage1, h);
    SetGeometry(Panel1, kPanel1, h);
    SetGeometry(CheckBox1, kCheckBox1, h);
    SetGeometry(RadioGroup1, kRadioGroup1, h);
    SetGeometry(t_Result, kResult, h);
    t_Result->resize(t_Result->width(), EditHeightFor(h));
    RadioGroup1->ArrangeButtons(h);

    const Size client = ScaleSize(kDesignClientSize, h);
    setFixedSize(client.width, client.height);
}

void TMain::ShowAtStart()
{
    Main = this;
    if (errors_ != nullptr) {
        errors_->SetOwner(this);
    }
    placement_.PlaceBeforeShowing();
    const auto window = static_cast<platform::NativeWindow>(winId());
    // Qt's connection may still hold the window's creation; the window
    // system's own connection must find the window on the server.
    QGuiApplication::sync();
    windowSystem_.SetOwnWindow(window);
    placement_.Show();
    started_ = true;
}

void TMain::Timer1Timer(QObject* /*Sender*/)
{
    // Ticks belong to the running loop; one that Qt delivers while the window
    // is still being placed would not know the window's bounds. One that
    // falls due while this one delivers its repaints waits for the next.
    if (!started_ || ticking_) {
        return;
    }
    ticking_ = true;
    const auto done = qScopeGuard([this] { ticking_ = false; });
    const sampling::TickOutput output = sampler_.Tick(
        shown_->Input(CheckBox1->isChecked(), {Image1->width(), Image1->height()}, RadioGroup1->ItemIndex()));
    shown_->Apply(output);
    if (output.processPendingMessages) {
        // Only the repaints the tick has caused. User input waits for the
        // loop, so no handler, dialog or message box ever runs inside a tick.
        QCoreApplication::sendPostedEvents(this, QEvent::UpdateRequest);
    }
    if (output.result == sampling::TickResult::Published && errors_ != nullptr) {
        errors_->Cleared();
    }
}

void TMain::FormCreate(QObject* /*Sender*/)
{
    CheckBox1->setChecked(false);
}

void TMain::RadioGroup1Click(QObject* /*Sender*/)
{
    if (const auto text = sampler_.RenderSample(RadioGroup1->ItemIndex())) {
        shown_->ShowText(*text);
    }
}

void TMain::t_ResultKeyDown(QObject* /*Sender*/, int& Key, Qt::KeyboardModifiers Shift)
{
    // Ctrl alone may arrive without the modifier set on its own key-down.
    if (Shift.testFlag(Qt::ControlModifier) || Key == Qt::Key_Control) {
        return;
    }
    CheckBox1->setChecked(!CheckBox1->isChecked());
}

void TMain::t_ResultEnter(QObject* /*Sender*/)
{
    t_Result->selectAll();
}

void TMain::Label3Click(QObject* /*Sender*/)
{
    // The loop runs while the page is being opened; a further click then
    // would open it twice.
    if (openingLink_) {
        return;
    }
    openingLink_ = true;
    const auto opened = qScopeGuard([this] { openingLink_ = false; });
    OpenWebPage(kHomePage, kWebSiteNotFound, defaultHandler_, {this, FrameMargins()});
}

void TMain::Label3MouseEnter(QObject* Sender)
{
    auto* label = qobject_cast<QLabel*>(Sender);
    if (label == nullptr) {
        throw InvalidCastError();
    }
    SetTextColor(label, ToQColor(notation::clBlue, colors_));
}

void TMain::Label3MouseLeave(QObject* Sender)
{
    auto* label = qobject_cast<QLabel*>(Sender);
    if (label == nullptr) {
        throw InvalidCastError();
    }
    SetTextColor(label, ToQColor(notation::clWindowText, colors_));
}

} // namespace chromule::ui
