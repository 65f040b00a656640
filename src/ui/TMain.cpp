#include "TMain.h"

#include "Application.h"
#include "FormLayout.h"

#include <notation/Notation.h>

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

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
      sampler_(windowSystem, colors), errors_(Application::Reporter())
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
    Label3 = new QLabel(QString::fromUtf8(kLabelCaption), this);
    Label3->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label3->setWordWrap(true);
    Label3->setCursor(Qt::PointingHandCursor);
    Label3->installEventFilter(this);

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
    platform::WindowPlacement* const placement = windowSystem_.Placement();
    if (placement != nullptr) {
        // Created where it will open (give or take the frame), so that the
        // window system knows its bounds from the start.
        PlaceCentred({}, *placement);
    }
    const auto window = static_cast<platform::NativeWindow>(winId());
    // Qt's connection may still hold the window's creation; the window
    // system's own connection must find the window on the server.
    QGuiApplication::sync();
    windowSystem_.SetOwnWindow(window);
    if (placement != nullptr) {
        ShowCentred(*placement);
    } else {
        show();
    }
    started_ = true;
}

void TMain::ShowCentred(platform::WindowPlacement& placement)
{
    // Placed by its outer bounds, so the frame must be known before the
    // first showing; moving the window once it is up would make it jump.
    const std::optional<platform::FrameExtents> told = placement.RequestFrameExtents();
    frame_ = told.value_or(platform::FrameExtents{});
    PlaceCentred(frame_, placement);
    show();
    // A manager that does not tell the frame in advance puts it round the
    // window as it maps it; one that does may tell a frame that it changes as
    // it maps the window (fluxbox tells a resize handle, then drops it once it
    // sees the fixed size that Qt sets only as it shows the window). Moved
    // then, once, to the frame it got, before Qt has painted anything in it:
    // the loop that would paint has not run yet.
    QGuiApplication::sync();
    if (const auto measured = placement.MappedFrameExtents(); measured && *measured != frame_) {
        frame_ = *measured;
        PlaceCentred(frame_, placement);
        // Sent now, ahead of the first paint.
        QGuiApplication::sync();
    }
}

QMargins TMain::FrameMargins() const
{
    const qreal ratio = devicePixelRatioF();
    return {qRound(frame_.left / ratio), qRound(frame_.top / ratio), qRound(frame_.right / ratio),
            qRound(frame_.bottom / ratio)};
}

void TMain::PlaceCentred(const platform::FrameExtents& frame, platform::WindowPlacement& placement)
{
    const qreal ratio = devicePixelRatioF();
    const Size outer{qRound(width() * ratio) + frame.left + frame.right,
                     qRound(height() * ratio) + frame.top + frame.bottom};
    Size screen = placement.PrimaryScreenSize();
    QPoint primaryOrigin;
    if (const QScreen* primary = QGuiApplication::primaryScreen(); primary != nullptr) {
        primaryOrigin = primary->geometry().topLeft();
        if (screen.width <= 0 || screen.height <= 0) {
            screen = {qRound(primary->geometry().width() * ratio), qRound(primary->geometry().height() * ratio)};
        }
    }
    const platform::Point origin = CentredOrigin(screen, outer);
    // By the client area: move() would take the frame's corner once Qt has
    // heard of the frame, and the manager keeps the client where it is put
    // (static gravity).
    const platform::Point client{origin.x + frame.left, origin.y + frame.top};
    setGeometry(QRect(primaryOrigin + QPoint(qRound(client.x / ratio), qRound(client.y / ratio)), size()));
}

void TMain::Timer1Timer(QObject* /*Sender*/)
{
    // Ticks belong to the running loop; one that Qt delivers while the window
    // is still being placed would not know the window's bounds.
    if (!started_) {
        return;
    }
    if (sampler_.Tick(*this) == sampling::TickResult::Published && errors_ != nullptr) {
        errors_->Cleared();
    }
}

void TMain::FormCreate(QObject* /*Sender*/)
{
    CheckBox1->setChecked(false);
}

void TMain::RadioGroup1Click(QObject* /*Sender*/)
{
    if (const auto text = sampler_.RenderSample(RadioGroup1->ItemIndex()); text && *text != resultText_) {
        SetResultText(*text);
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
    const struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{openingLink_};
    OpenWebPage(kHomePage, kWebSiteNotFound, defaultHandler_);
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

bool TMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Label3) {
        RunGuarded([&] { Label3Event(event); });
    }
    return QWidget::eventFilter(watched, event);
}

void TMain::Label3Event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Enter:
        Label3MouseEnter(Label3);
        break;
    case QEvent::Leave:
        Label3MouseLeave(Label3);
        break;
    case QEvent::MouseButtonPress:
        label3Pressed_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        break;
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const bool click =
            label3Pressed_ && mouse->button() == Qt::LeftButton && Label3->rect().contains(mouse->position().toPoint());
        label3Pressed_ = false;
        if (click) {
            Label3Click(Label3);
        }
        break;
    }
    default:
        break;
    }
}

bool TMain::Held() const
{
    return CheckBox1->isChecked();
}

int TMain::NotationIndex() const
{
    return RadioGroup1->ItemIndex();
}

platform::Size TMain::ImageSize() const
{
    return {Image1->width(), Image1->height()};
}

void TMain::SetResultText(const std::string& text)
{
    resultText_ = text;
    t_Result->setText(QString::fromStdString(text));
}

notation::TColor TMain::SwatchColor() const
{
    return Panel1->Color();
}

void TMain::SetSwatchColor(notation::TColor color)
{
    Panel1->SetColor(color);
}

void TMain::ProcessPendingMessages()
{
    // Only the repaints the tick has caused. User input waits for the loop,
    // so no handler, dialog or message box ever runs inside a tick.
    QCoreApplication::sendPostedEvents(this, QEvent::UpdateRequest);
}

} // namespace chromule::ui
