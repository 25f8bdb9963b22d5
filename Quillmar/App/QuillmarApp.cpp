#include "App/QuillmarApp.h"

QColor QuillmarApp::themeColor(double red, double green, double blue)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), 1.0f);
}

QColor QuillmarApp::windowBackgroundColor()
{
    static const auto color = themeColor(0.025, 0.035, 0.065);
    return color;
}

QColor QuillmarApp::cardColor()
{
    static const auto color = themeColor(0.055, 0.075, 0.115);
    return color;
}

QColor QuillmarApp::blueColor()
{
    static const auto color = themeColor(0.15, 0.48, 1.0);
    return color;
}

QColor QuillmarApp::amberColor()
{
    static const auto color = themeColor(0.91, 0.72, 0.32);
    return color;
}
