// Fake devices, rooms and colours for the dashboard: one of each kind of
// item the dashboard shows, in two rooms and unassigned.
export const DEVICES = [
  { id: 'hue', name: 'Hue Bridge', type: 'hue', is_connected: true },
  { id: 'awair', name: 'Awair', type: 'awair', is_connected: true },
  { id: 'pixoo-1', name: 'Pixoo', type: 'divoom', is_connected: false },
  { id: 'virtual_screen', name: 'Virtual screens', type: 'virtual_screen', is_connected: true },
];

const base = { is_connected: true, is_enabled: true };
export const ITEMS = [
  { ...base, device_id: 'hue', item_id: 'bridge', name: 'Bridge', type: 'hub' },
  {
    ...base, device_id: 'hue', item_id: 'light-1', name: 'Ceiling', type: 'light', is_on: true, brightness: 80,
    color_xy: null, color_temperature: 300, color_temperature_valid: true, supports_color_xy: true,
    supports_color_temperature: true, supports_brightness: true, mirek_min: 153, mirek_max: 500, icon_color: '#ffcc88',
  },
  { ...base, device_id: 'hue', item_id: 'plug-1', name: 'Kettle', type: 'plug', is_on: false },
  { ...base, device_id: 'hue', item_id: 'sensor-1', name: 'Hall motion', type: 'sensor' },
  { ...base, device_id: 'hue', item_id: 'switch-1', name: 'Hall switch', type: 'switch' },
  {
    ...base, device_id: 'awair', item_id: 'awair-1', name: 'Office air', type: 'sensor', is_connected: false,
    is_on: true, brightness: 50, supports_brightness: true, supports_display_mode: true,
  },
  { ...base, device_id: 'pixoo-1', item_id: 'screen-1', name: 'Pixel', type: 'screen', is_connected: false, is_on: false, brightness: 40, supports_brightness: true },
  { ...base, device_id: 'virtual_screen', item_id: 'vs-1', name: 'Hall screen', type: 'screen', is_on: true },
];

export const ROOMS = {
  rooms: [
    { id: 'r-living', name: 'Living room', sort_order: 1, dashboard_properties: ['temperature', 'occupancy'], property_sources: {}, occupancy_timeout_minutes: 5 },
    { id: 'r-office', name: 'Office', sort_order: 2, dashboard_properties: ['co2'], property_sources: {}, occupancy_timeout_minutes: 5 },
  ],
  memberships: [
    { room_id: 'r-living', device_id: 'hue', item_id: 'plug-1', sort_order: 1 },
    { room_id: 'r-living', device_id: 'hue', item_id: 'light-1', sort_order: 0 },
    { room_id: 'r-office', device_id: 'awair', item_id: 'awair-1', sort_order: 0 },
  ],
  readings: {
    'r-living': { temperature: { value: 21.5, unit: '°C' }, occupancy: { value: true, unit: '' } },
    'r-office': { co2: { value: 640, unit: 'ppm' } },
  },
};

export const COLORS = [
  { family: 'Reds', colors: [{ name: 'red', hex: '#ff0000' }, { name: 'crimson', hex: '#dc143c' }] },
  { family: 'Neutrals / Whites', colors: [{ name: 'white', hex: '#ffffff' }] },
];

export const FIXTURE = { items: ITEMS, devices: DEVICES, colors: COLORS, replies: { list_rooms: ROOMS } };
