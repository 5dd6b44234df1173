'use strict';
// Cable driver guide.
