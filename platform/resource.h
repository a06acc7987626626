// Embedded resources (to be completed).
#pragma once
