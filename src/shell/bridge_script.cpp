#include "shell/bridge_script.h"

namespace vt {

// invoke(command, args) -> Promise: a script message with reply on the
//   channel "ipc" carrying {t: token, c: command, a: args} as JSON text (raw
//   bytes for an ArrayBuffer / typed array go as base64 under "r"); resolves
//   with the JSON value, or an ArrayBuffer for a raw-byte reply; rejects with
//   the error text as a plain string. The calls made on every animation frame
//   and by the status poll (viz_samples, viz_spectrum, player_status) are
//   answered inside the web process by our web extension when it is loaded
//   and has the engine's published state; otherwise they travel like the
//   rest.
// displayHz: the display's refresh rate, for the page's frame loops.
// listen(event, handler) -> unlisten: handler({event, id, payload}).
// convertFileSrc(path, scheme) -> "<scheme>://localhost/<encoded path>".
// Window actions (window.*, and the same names at the top level), the
// application version and name, and opening addresses in other applications.
// Elements with the attribute data-drag-region move the window when pressed
// and toggle maximise on a double click.
std::string bridge_script(std::string_view token, int display_hz) {
  std::string script = R"JS((function () {
  "use strict";
  if (window.__VANTORIN__) return;
  var TOKEN = "@TOKEN@";
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  var post = channel ? channel.postMessage.bind(channel) : null;
  // Our web extension's functions, taken out of the page's reach.
  var fast = window.__vantorinFast || null;
  try { delete window.__vantorinFast; } catch (e) {}
  var listeners = new Map();
  var nextId = 1;

  function errorText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }

  function fromBase64(text) {
    var bin = atob(text);
    var out = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out.buffer;
  }

  function toBase64(args) {
    var bytes = args instanceof ArrayBuffer ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    var bin = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(bin);
  }

  function decodeReply(reply) {
    var text = String(reply);
    if (text.charAt(0) === "b") return fromBase64(text.slice(1));
    return JSON.parse(text.slice(1));
  }

  // The extension answers null while it has no published state (or cannot
  // read a consistent copy); the call then takes the ordinary way. Argument
  // errors are left to the native command, so their texts stay its own.
  function fastCall(command, args) {
    // Raw-byte arguments are not the page's own calls: they take the
    // ordinary way to the command.
    if (!fast || args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return null;
    var value = null;
    try {
      if (command === "viz_samples") {
        value = fast.samples();
      } else if (command === "player_status") {
        value = fast.status();
      } else if (command === "viz_spectrum") {
        var bands = args ? args.bands : undefined;
        if (typeof bands === "number" && Number.isInteger(bands) && bands >= 0 &&
            bands <= Number.MAX_SAFE_INTEGER) {
          value = fast.spectrum(bands);
        }
      }
    } catch (e) {
      value = null;
    }
    if (value === null || value === undefined) return null;
    return Promise.resolve(value instanceof Float32Array ? value.buffer : value);
  }

  function invoke(command, args) {
    var quick = fastCall(command, args);
    if (quick) return quick;
    if (!post) return Promise.reject("native bridge unavailable");
    var raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    var message = raw ? { t: TOKEN, c: String(command), r: toBase64(args) }
        : { t: TOKEN, c: String(command), a: args === undefined ? {} : args };
    return post(JSON.stringify(message)).then(decodeReply, function (e) {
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
    displayHz: @HZ@,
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
  auto put = [&script](std::string_view mark, const std::string& value) {
    auto at = script.find(mark);
    script.replace(at, mark.size(), value);
  };
  put("@TOKEN@", std::string(token));
  put("@HZ@", std::to_string(display_hz > 0 ? display_hz : 60));
  return script;
}

}  // namespace vt
