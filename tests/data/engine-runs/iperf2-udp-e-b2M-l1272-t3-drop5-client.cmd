side=client port=15632 cmd=iperf -c 127.0.0.1 -p 15632 -e -i 1 -u -b 2M -l 1272 -t 3
exit=0
