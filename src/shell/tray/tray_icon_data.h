#pragma once
// The tray picture, a 32 x 32 RGBA PNG, carried in the program (generated from
// icons/tray.png by icons/make-icons.sh).

#include <QByteArrayView>

namespace pellvane::shell {

[[nodiscard]] QByteArrayView trayIconPng();

}  // namespace pellvane::shell
