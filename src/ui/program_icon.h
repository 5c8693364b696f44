// The program's icon, drawn from the SVG in the resources at the sizes window managers ask for.
#pragma once

#include <QIcon>

namespace pemaro {

QIcon ProgramIcon();

}  // namespace pemaro
