// Console keys (to be completed).
#pragma once
