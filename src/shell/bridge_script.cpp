#include "shell/bridge_script.h"

namespace vt {

// invoke(command, args) -> Promise: POST app://localhost/__ipc/<command> with
//   a JSON body (or raw bytes for an ArrayBuffer / typed array); resolves with
//   the JSON value, or an ArrayBuffer for a raw-byte reply; rejects with the
//   error text as a plain string.
// listen(event, handler) -> unlisten: handler({event, id, payload}).
// convertFileSrc(path, scheme) -> "<scheme>://localhost/<encoded path>".
// Window actions (window.*, and the same names at the top level), the
// application version and name, and opening addresses in other applications.
// Elements with the attribute data-drag-region move the window when pressed
// and toggle maximise on a double click.
std::string_view bridge_script() {
  return R"JS((function () {
  "use strict";
  if (window.__VANTORIN__) return;
  var nativeFetch = window.fetch.bind(window);
  var listeners = new Map();
  var nextId = 1;

  function errorText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }

  function invoke(command, args) {
    var raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    var body = raw ? args : JSON.stringify(args === undefined ? {} : args);
    return nativeFetch("app://localhost/__ipc/" + encodeURIComponent(command), {
      method: "POST",
      headers: { "Content-Type": raw ? "application/octet-stream" : "application/json" },
      body: body,
    }).then(function (res) {
      var type = res.headers.get("Content-Type") || "";
      if (!res.ok) {
        return res.text().then(function (text) { throw text; });
      }
      if (type.indexOf("application/octet-stream") === 0) return res.arrayBuffer();
      return res.text().then(function (text) { return text === "" ? null : JSON.parse(text); });
    }, function (e) {
      throw errorText(e);
    });
  }

  function listen(event, handler) {
    var id = nextId++;
    var forEvent = listeners.get(event);
    if (!forEvent) {
      forEvent = new Map();
      listeners.set(event, forEvent);
    }
    forEvent.set(id, handler);
    return function unlisten() {
      var current = listeners.get(event);
      if (current) current.delete(id);
    };
  }

  function emit(event, payload) {
    var forEvent = listeners.get(event);
    if (!forEvent) return;
    Array.from(forEvent.entries()).forEach(function (entry) {
      try {
        entry[1]({ event: event, id: entry[0], payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  function convertFileSrc(path, scheme) {
    return (scheme || "asset") + "://localhost/" + encodeURIComponent(path);
  }

  var win = {
    setTitle: function (title) { return invoke("__window/set-title", { title: String(title) }); },
    minimize: function () { return invoke("__window/minimize"); },
    toggleMaximize: function () { return invoke("__window/toggle-maximize"); },
    close: function () { return invoke("__window/close"); },
    startDragging: function () { return invoke("__window/start-dragging"); },
  };
  var app = {
    getVersion: function () { return invoke("__app/version"); },
    getName: function () { return invoke("__app/name"); },
    getIdentifier: function () { return invoke("__app/identifier"); },
  };
  var opener = {
    openUrl: function (url) { return invoke("__opener/open-url", { url: String(url) }); },
  };
  var processApi = {
    relaunch: function () { return invoke("__process/restart"); },
  };

  var api = {
    invoke: invoke,
    listen: listen,
    convertFileSrc: convertFileSrc,
    window: Object.freeze(win),
    app: Object.freeze(app),
    opener: Object.freeze(opener),
    process: Object.freeze(processApi),
    setTitle: win.setTitle,
    minimize: win.minimize,
    toggleMaximize: win.toggleMaximize,
    close: win.close,
    startDragging: win.startDragging,
    getVersion: app.getVersion,
    openUrl: opener.openUrl,
  };
  Object.defineProperty(api, "__emit", { value: emit });
  Object.defineProperty(window, "__VANTORIN__", {
    value: Object.freeze(api),
    writable: false,
    configurable: false,
  });

  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0) return;
    var target = e.target;
    if (!(target instanceof Element) || !target.hasAttribute("data-drag-region")) return;
    e.preventDefault();
    var action = e.detail === 2 ? "__window/internal-toggle-maximize" : "__window/start-dragging";
    invoke(action).catch(function () {});
  });
})();
)JS";
}

}  // namespace vt
