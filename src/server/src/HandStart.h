// A start by hand as root in the folder of the installed service.
#pragma once

#include <string>

// Whether the program at AProgramPath may start. Run as root from a folder
// that another user or group may write (the service user's, once
// installed), the files a start leaves there (the log file, the SNMP
// library's folder and its persistent file) would be root's, and the service
// could not write them: such a start is refused with one line on standard
// error that says how to see the service instead.
bool MayStartHere(const std::string& AProgramPath);
