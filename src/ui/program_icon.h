// The program's icon at the sizes window managers ask for, drawn from its SVG while building.
#pragma once

#include <QIcon>

namespace pemaro {

QIcon programIcon();

}  // namespace pemaro
