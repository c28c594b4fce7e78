#include "zobrin.h"

wxIMPLEMENT_APP(MyApp);
