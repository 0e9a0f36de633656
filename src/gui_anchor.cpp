// Keeps the widget library non-empty while its folders fill up.
namespace z7gui_anchor { int anchor = 0; }
