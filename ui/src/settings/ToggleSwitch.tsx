export function ToggleSwitch(props: { checked: boolean; onChange: (value: boolean) => void; label?: string }) {
  return (
    <button
      class="toggle"
      classList={{ "toggle-on": props.checked }}
      role="switch"
      aria-checked={props.checked ? "true" : "false"}
      aria-label={props.label}
      onClick={() => props.onChange(!props.checked)}
    >
      <span class="toggle-knob" />
    </button>
  );
}
