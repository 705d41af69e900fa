// The engine core with a window header: refused.
#include <QWidget>
