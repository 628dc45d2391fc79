#pragma once

#include <QByteArray>

#include <optional>

// An SVG picture as a 512 × 512 PNG (avatars): the shorter side fills the square, centred, the
// longer one cut. None when the picture cannot be read or has no area.
std::optional<QByteArray> svgToPng(const QByteArray &svg);
