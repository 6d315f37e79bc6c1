side=client port=15297 cmd=iperf -c 127.0.0.1 -p 15297 -e -i 1 -u -d -L 15214 -b 1M -l 1272 -t 2
exit=0
