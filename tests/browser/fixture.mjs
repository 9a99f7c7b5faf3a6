// Rooms for the dashboard over the host's devices (browser_host.cpp: a Hue
// bridge, an Awair account, a Pixoo display and the virtual screens), and a
// small grouped colour list.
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

export const FIXTURE = { replies: { list_rooms: ROOMS } };
