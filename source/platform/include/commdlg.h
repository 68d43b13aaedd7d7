// Part of the Windows calls declared for the POSIX build.
#pragma once
#include "windows.h"
