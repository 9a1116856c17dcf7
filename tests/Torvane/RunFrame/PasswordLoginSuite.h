#pragma once
// The launcher's request of a login with the identification number and password: its screen is
// the first one the run shows.

#include <string>

inline const std::string kPasswordLoginSuite =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>SendData</key><array>"
    "<array><string>AppProcessing</string><string>20</string></array>"
    "<array><string>TransmissionType</string><string>0</string></array>"
    "<array><string>TransferInfo</string><string></string></array>"
    "</array></dict></plist>\n";
