// Stands in for the property panes until they exist: no kind has a pane yet.

#include "panes/prop_pane.h"

__attribute__((weak)) std::vector<CPropPane*> CreatePropPanes(QWidget*) { return {}; }
