#include "suite/BatchSeam.h"

// Out of line: the class's type information lives once, in the suite library, so that a host
// finds the seam on a form that a module it loaded made.
BatchSeam::~BatchSeam() = default;

BatchSeam* BatchSeam::of(QWidget* form) { return dynamic_cast<BatchSeam*>(form); }
