pragma Singleton
import QtQuick

// The application's look in one place: palette roles, text roles and shapes. Every screen takes
// its colours, fonts and corner radii from here, never from literals of its own.
QtObject {
    // Palette
    readonly property color background: "#071411"
    readonly property color surface: "#14201B"
    readonly property color success: "#55D98B"
    readonly property color textOnSuccess: "#06301B"
    readonly property color text: "#EAFFF4"
    readonly property color muted: "#9FB5AA"
    readonly property color warning: "#E9C46A"
    readonly property color error: "#FF6B6B"
    readonly property color teal: "#67D5D0"
    readonly property color hairline: Qt.rgba(1, 1, 1, 31 / 255)
    readonly property color fieldFill: Qt.rgba(1, 1, 1, 0.06)
    readonly property color progressTrack: Qt.rgba(1, 1, 1, 26 / 255)

    // Derived fills
    readonly property color panelFill: Qt.rgba(surface.r, surface.g, surface.b, 0.86)
    readonly property color emphasisFill: Qt.rgba(success.r, success.g, success.b, 0.08)
    readonly property color errorTint: Qt.rgba(error.r, error.g, error.b, 0.12)
    readonly property color warningTint: Qt.rgba(warning.r, warning.g, warning.b, 0.12)
    readonly property color logFill: Qt.rgba(0, 0, 0, 0.35)
    readonly property color hoverFill: Qt.rgba(1, 1, 1, 0.05)
    readonly property color pressFill: Qt.rgba(1, 1, 1, 0.10)
    // The keyboard's mark: the text colour, thicker and outside the shape, so that it never reads
    // as the success border of an emphasised action.
    readonly property color focusRing: text
    readonly property int focusRingWidth: 2
    // A scroll bar that says there is more below: a visible track and a thumb brighter than it.
    readonly property color scrollTrack: Qt.rgba(1, 1, 1, 0.08)
    readonly property color scrollThumb: Qt.rgba(1, 1, 1, 0.45)

    // Text roles
    readonly property int bodySize: 14
    readonly property int captionSize: 12
    readonly property int headingSize: 16
    readonly property int sectionSize: 22
    readonly property int largeHeadingSize: 26
    readonly property string iconFamily: "Material Icons"
    // Substituted by DejaVu Sans Mono where Consolas is absent (set at start).
    readonly property string logFamily: "Consolas"

    // Shapes
    readonly property int radius: 12
    readonly property int controlRadius: 10
    readonly property int border: 1
    readonly property int gap: 12
    readonly property int padding: 18
    readonly property int controlHeight: 44
    readonly property int columnWidth: 880
}
