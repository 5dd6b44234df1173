
// ---- Local storage -----------------------------------------------------------------------
// The only access to local storage. A value that is missing or does not read comes back as
// the caller's fallback. A write that storage refuses keeps the previous value and says so
// once per page life: a setup that silently stops being saved would be lost at the next launch.
let storeWarned = false;

const store = {
  get(key, fallback) {
    try {
      const text = localStorage.getItem(key);
      if (text === null) return fallback;
      const value = JSON.parse(text);
      return value === null ? fallback : value;
    } catch {
      return fallback;
    }
  },
  set(key, value) {
    store.setText(key, JSON.stringify(value));
  },
  // The stored text itself, or null when the key is missing.
  getText(key) {
    try {
      return localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  setText(key, text) {
    try {
      localStorage.setItem(key, text);
    } catch (error) {
      if (storeWarned) return;
      storeWarned = true;
      toast(`Couldn't save your setup: ${error?.message ?? error}`, { kind: 'err' });
    }
  },
  has(key) {
    return store.getText(key) !== null;
  },
};
