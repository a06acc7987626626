// The audio device as the output ring relies on it (to be completed with the device backends).
#pragma once
