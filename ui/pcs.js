'use strict';
// Other PCs.
